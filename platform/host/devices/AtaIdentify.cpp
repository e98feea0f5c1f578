/*
 * Builds the 512-byte IDENTIFY data of a simulated ATA or ATAPI drive, as 256 little-endian words.
 * Both builders start from zeros, write a table of fixed words and add the identity strings.
 * Sealing comes last because the checksum covers everything before it. The ATA builder also
 * derives capacity and sector size words from the block count and the disk description.
 */
#include "devices/IdentifyData.h"

#include <algorithm>

namespace qv::host {

namespace {

void PutWord(std::array<uint8_t, 512> &Data, size_t Word, uint16_t Value) {
  Data[2 * Word] = uint8_t(Value);
  Data[2 * Word + 1] = uint8_t(Value >> 8);
}

// The integrity word: signature A5h, then the byte that makes all 512 bytes sum to zero.
void SealIntegrityWord(std::array<uint8_t, 512> &Data) {
  Data[510] = 0xA5;
  uint8_t Sum = 0;
  // The signature is part of the sum. A sum of 0x34 gives a last byte of 0xCC, and a sum of 0
  // gives 0x100, which wraps to 0.
  for (size_t I = 0; I < 511; ++I)
    Sum = uint8_t(Sum + Data[I]);
  Data[511] = uint8_t(0x100 - Sum);
}

void PutIdentityStrings(std::array<uint8_t, 512> &Data, const DiskDescription &Disk) {
  PutAtaString(&Data[2 * 10], 10, Disk.Serial);
  PutAtaString(&Data[2 * 23], 4, Disk.Firmware);
  PutAtaString(&Data[2 * 27], 20, Disk.Model);
}

} // namespace

void PutAtaString(uint8_t *Words, size_t WordCount, std::string_view Text) {
  for (size_t I = 0; I < 2 * WordCount; ++I) {
    char C = I < Text.size() ? Text[I] : ' ';
    // The first character of each pair belongs in the high byte of its word, so the lowest index
    // bit is flipped: "QV01" is stored as "VQ10". Short text is padded with spaces and long text
    // is cut at the field's end.
    Words[I ^ 1] = uint8_t(C);
  }
}

std::array<uint8_t, 512> BuildAtaIdentify(const DiskDescription &Disk, uint64_t BlockCount) {
  std::array<uint8_t, 512> Data{};
  bool Tcg = !Disk.TcgDiscovery.empty();
  // Word: value. Capabilities describe a SATA SSD with LBA48, DMA, NCQ and FLUSH CACHE EXT.
  const std::pair<size_t, uint16_t> Fixed[] = {
      {0, uint16_t(Disk.Removable ? 0x0080 : 0x0040)},
      {1, 16383},
      {3, 16},
      {6, 63},
      {47, 0x8010},
      {48, uint16_t(0x4000 | (Tcg ? 0x0001 : 0))},
      {49, 0x0300},
      {53, 0x0006},
      {63, 0x0407},
      {64, 0x0003},
      {75, 31},
      {76, 0x0106},
      {80, 0x07F0},
      {82, 0x0020 | 0x4000},
      {83, 0x7400},
      {84, 0x4000},
      {85, uint16_t(0x4000 | (Disk.WriteCaching ? 0x0020 : 0))},
      {86, 0x3400},
      {87, 0x4000},
      {88, 0x203F},
      {217, 0x0001},
  };
  for (const auto &[Word, Value] : Fixed)
    PutWord(Data, Word, Value);
  PutIdentityStrings(Data, Disk);
  // Words 60-61 hold a 28-bit count, so a larger disk saturates here, while words 100-103 carry
  // the full count, lowest word first.
  uint64_t Lba28 = std::min<uint64_t>(BlockCount, 0x0FFFFFFF);
  PutWord(Data, 60, uint16_t(Lba28));
  PutWord(Data, 61, uint16_t(Lba28 >> 16));
  for (size_t I = 0; I < 4; ++I)
    PutWord(Data, 100 + I, uint16_t(BlockCount >> (16 * I)));
  if (Disk.BlockSize != 512) {
    // Logical sectors longer than 256 words: the size, in words, is in 117-118.
    PutWord(Data, 106, 0x4000 | 0x1000);
    // A 4096-byte block is 2048 words, so word 117 becomes 0x0800 and word 118 becomes 0.
    uint32_t Words = Disk.BlockSize / 2;
    PutWord(Data, 117, uint16_t(Words));
    PutWord(Data, 118, uint16_t(Words >> 16));
  } else {
    PutWord(Data, 106, 0x4000);
  }
  SealIntegrityWord(Data);
  return Data;
}

std::array<uint8_t, 512> BuildAtapiIdentify(const DiskDescription &Disk) {
  std::array<uint8_t, 512> Data{};
  // ATAPI, CD/DVD device type 05h, removable, 12-byte packets.
  const std::pair<size_t, uint16_t> Fixed[] = {
      {0, 0x85C0},  {49, 0x0F00}, {53, 0x0006}, {63, 0x0407}, {64, 0x0003}, {76, 0x0106}, {80, 0x01F0},
      {82, 0x4210}, {83, 0x4000}, {84, 0x4000}, {85, 0x4210}, {86, 0x0000}, {87, 0x4000}, {88, 0x203F},
  };
  for (const auto &[Word, Value] : Fixed)
    PutWord(Data, Word, Value);
  PutIdentityStrings(Data, Disk);
  SealIntegrityWord(Data);
  return Data;
}

} // namespace qv::host
