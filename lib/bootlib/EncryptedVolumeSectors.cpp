// The sector tests of the encrypted-volume check: pure functions over one block's bytes, so that
// they are fuzzed on their own.
#include "bootlib/BootLaunch.h"
#include "kit/Memory.h"

namespace {

constexpr UINT8 mVolumeSignature[] = {'-', 'F', 'V', 'E', '-', 'F', 'S', '-'};
constexpr UINTN SIGNATURE_OFFSET = 3;
constexpr UINTN ZERO_RUN_OFFSET = 14; // bytes 14 to 20
constexpr UINTN ZERO_RUN_LENGTH = 7;
constexpr UINTN WORD_22_OFFSET = 22;
constexpr UINTN DWORD_32_OFFSET = 32;
constexpr UINTN MBR_SIZE = 512;
constexpr UINTN MBR_PARTITION_TABLE = 0x1BE;
constexpr UINTN MBR_ENTRY_SIZE = 16;
constexpr UINTN MBR_ENTRY_START_LBA = 8;

UINT32 ReadLe32(const UINT8 *Bytes) {
  // Each byte is widened before its shift, so a top byte of 0x80 or more cannot run into the sign
  // bit of an int. Reading byte by byte also works at any alignment.
  return (UINT32)Bytes[0] | (UINT32)Bytes[1] << 8 | (UINT32)Bytes[2] << 16 | (UINT32)Bytes[3] << 24;
}

} // namespace

BOOLEAN IsEncryptedVolumeSector(const UINT8 *Sector, UINTN BlockSize) {
  // The last field tested ends at byte 36, so that is the smallest block accepted.
  if (Sector == nullptr || BlockSize < DWORD_32_OFFSET + sizeof(UINT32)) return FALSE;
  if (CompareMem(Sector + SIGNATURE_OFFSET, mVolumeSignature, sizeof(mVolumeSignature)) != 0) return FALSE;
  for (UINTN Index = 0; Index < ZERO_RUN_LENGTH; ++Index) {
    if (Sector[ZERO_RUN_OFFSET + Index] != 0) return FALSE;
  }
  if (Sector[WORD_22_OFFSET] != 0 || Sector[WORD_22_OFFSET + 1] != 0) return FALSE;
  return ReadLe32(Sector + DWORD_32_OFFSET) == 0 ? TRUE : FALSE;
}

BOOLEAN ReadMbrPartitionStarts(const UINT8 *Sector, UINTN BlockSize, UINT32 Starts[4]) {
  if (Sector == nullptr || Starts == nullptr || BlockSize < MBR_SIZE) return FALSE;
  // The starts are passed on as stored, zeros included; HoldsEncryptedVolume has each one checked
  // against the last block before reading there. Entry 1, for example, is read at 0x1BE + 16 + 8 =
  // 0x1D6.
  for (UINTN Index = 0; Index < 4; ++Index)
    Starts[Index] = ReadLe32(Sector + MBR_PARTITION_TABLE + Index * MBR_ENTRY_SIZE + MBR_ENTRY_START_LBA);
  return TRUE;
}
