// The sections after the rows of a QV_SERVICES_CONFIG record (the filter rules, device names,
// policy nodes and reserved descriptions), part of the pure parser of ServicesConfig.h.
#pragma once

#include "ServicesConfig.h"
#include "kit/DevicePathLib.h"
#include "kit/Memory.h"

// Walks the Size bytes of sections at Bytes (8-byte aligned). With Settings null it only checks;
// otherwise it appends each section to its list in Settings, whose counts start at zero.
//   EFI_SUCCESS           every section well formed (and, with Settings, pointed at).
//   EFI_BAD_BUFFER_SIZE   a section header that is short, not a multiple of 8, or runs past Size.
//   EFI_COMPROMISED_DATA  a section's contents are out of range, as ParseServicesConfig says.
[[nodiscard]] EFI_STATUS WalkServicesSections(const UINT8 *Bytes, UINTN Size, QV_SERVICES_SETTINGS *Settings);

// One section's contents after its header, read front to back; every read is checked against the
// section's end, and what is left at the end must be padding.
class SECTION_READER {
public:
  SECTION_READER(const UINT8 *Bytes, UINTN Size) : mBytes(Bytes), mSize(Size) {}

  template <class T> BOOLEAN Fixed(T *Out) {
    if (mSize - mAt < sizeof(T)) return FALSE;
    CopyMem(Out, mBytes + mAt, sizeof(T));
    mAt += sizeof(T);
    return TRUE;
  }

  // Chars characters and their terminator. Texts start at even offsets of an 8-byte aligned
  // record, so they are read in place.
  BOOLEAN Text(UINTN Chars, const CHAR16 **Out) {
    if (Chars > QV_SERVICES_MAX_TEXT_CHARS) return FALSE;
    UINTN Bytes = (Chars + 1) * sizeof(CHAR16);
    if (mSize - mAt < Bytes) return FALSE;
    const CHAR16 *Text = reinterpret_cast<const CHAR16 *>(mBytes + mAt);
    if (Text[Chars] != 0) return FALSE;
    mAt += Bytes;
    *Out = Text;
    return TRUE;
  }

  // Exactly one well-formed path of PathSize bytes.
  BOOLEAN Path(UINTN PathSize, const EFI_DEVICE_PATH_PROTOCOL **Out) {
    if (PathSize > QV_SERVICES_MAX_PATH_SIZE || mSize - mAt < PathSize) return FALSE;
    UINTN Size = 0;
    if (EFI_ERROR(ValidateDevicePath(mBytes + mAt, PathSize, &Size)) || Size != PathSize) return FALSE;
    *Out = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(mBytes + mAt);
    mAt += PathSize;
    return TRUE;
  }

  // Fewer than 8 bytes left, all zero.
  BOOLEAN End() const {
    if (mSize - mAt >= 8) return FALSE;
    for (UINTN At = mAt; At < mSize; ++At) {
      if (mBytes[At] != 0) return FALSE;
    }
    return TRUE;
  }

private:
  const UINT8 *mBytes;
  UINTN mSize;
  UINTN mAt = 0;
};

// The security settings and crypto sections (ServicesConfigSecurity.cpp), read as the others: with
// Settings null only checked.
//   EFI_SUCCESS           well formed (and, with Settings, read out).
//   EFI_COMPROMISED_DATA  short, a value out of range, a text too long or unterminated, or a digest
//                         or reserved field that is not zero where it must be.
[[nodiscard]] EFI_STATUS SecuritySection(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings);
[[nodiscard]] EFI_STATUS SecurityAccountSection(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings);
[[nodiscard]] EFI_STATUS CryptoSection(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings);
