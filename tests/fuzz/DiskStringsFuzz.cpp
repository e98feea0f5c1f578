// Feeds bytes to the disk providers' text functions: as IDENTIFY data, as INQUIRY data, as a
// controller child name and as a device name (UTF-16LE). Every text that comes out must follow the
// description rules, fit the provider's fields, and, for the device name, equal what a plain
// reference normaliser makes of the same characters. A name is also handed over unterminated in a
// buffer exactly as long as the scan bound, so reading past the bound is an overflow.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bootlib/DeviceStrings.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

bool IsControl(char16_t C) { return C < 0x20 || (C >= 0x7F && C <= 0x9F); }

// The rules every description follows, and that it is exactly Length characters long.
void CheckShape(const QV_DESCRIPTION_TEXT &Out, UINTN MaxLength) {
  Check(Out.Length >= 1 && Out.Length <= MaxLength && Out.Length <= QV_DESCRIPTION_MAX_LENGTH);
  Check(Out.Text[Out.Length] == 0);
  Check(Out.Text[0] != u' ');
  for (UINTN I = 0; I < Out.Length; ++I) {
    Check(Out.Text[I] != 0 && !IsControl(Out.Text[I]));
    Check(I == 0 || Out.Text[I] != u' ' || Out.Text[I - 1] != u' ');
  }
}

// Written from the rules, not from the library: the characters up to a NUL, controls as spaces,
// one space per run, none leading, at most 128.
std::u16string Reference(const uint8_t *Bytes, size_t Count) {
  std::u16string Out;
  for (size_t I = 0; I < Count; ++I) {
    char16_t C = char16_t(Bytes[2 * I] | (Bytes[2 * I + 1] << 8));
    if (C == 0) break;
    if (IsControl(C)) C = u' ';
    if (C == u' ' && (Out.empty() || Out.back() == u' ')) continue;
    Out.push_back(C);
  }
  if (Out.size() > QV_DESCRIPTION_MAX_LENGTH) Out.resize(QV_DESCRIPTION_MAX_LENGTH);
  return Out;
}

// The bytes in an allocation of exactly their size, so that any read beyond is an overflow.
struct Exact {
  explicit Exact(const uint8_t *Data, size_t Size) : Bytes(static_cast<uint8_t *>(std::malloc(Size == 0 ? 1 : Size))) {
    std::memcpy(Bytes, Data, Size);
  }
  ~Exact() { std::free(Bytes); }
  uint8_t *Bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Exact Input(Data, Size);
  QV_DESCRIPTION_TEXT Out;
  if (DescribeAtaIdentify(Input.Bytes, Size, &Out) == EFI_SUCCESS) {
    Check(Size >= QV_ATA_IDENTIFY_MIN_SIZE);
    CheckShape(Out, QV_ATA_MODEL_LENGTH);
  }
  if (DescribeScsiInquiry(Input.Bytes, Size, &Out) == EFI_SUCCESS) {
    Check(Size >= QV_SCSI_INQUIRY_MIN_SIZE);
    CheckShape(Out, QV_SCSI_VENDOR_LENGTH + 1 + QV_SCSI_PRODUCT_LENGTH);
  }

  UINTN Chars = Size / 2;
  if (DescribeControllerChildName(Input.Bytes, Chars, &Out) == EFI_SUCCESS) {
    CheckShape(Out, QV_CHILD_MODEL_MAX_LENGTH + 1 + QV_CHILD_SERIAL_MAX_LENGTH);
    Check(Out.Text[Out.Length - 1] != u' ');
  }
  bool Named = DescribeDeviceName(Input.Bytes, Chars, &Out) == EFI_SUCCESS;
  UINTN Scanned = Chars < QV_DEVICE_NAME_MAX_SCAN ? Chars : QV_DEVICE_NAME_MAX_SCAN;
  std::u16string Expected = Reference(Input.Bytes, Scanned);
  Check(Named == !Expected.empty());
  if (Named) {
    CheckShape(Out, QV_DESCRIPTION_MAX_LENGTH);
    Check(std::u16string(Out.Text, Out.Length) == Expected);
  }

  // The same characters, unterminated, filling exactly the scan bound: no size is given.
  if (Chars >= QV_DEVICE_NAME_MAX_SCAN) {
    Exact Bounded(Data, QV_DEVICE_NAME_MAX_SCAN * 2);
    (void)DescribeDeviceName(Bounded.Bytes, MAX_UINTN, &Out);
    (void)DescribeControllerChildName(Bounded.Bytes, MAX_UINTN, &Out);
  }
  return 0;
}
