// Throughput of the FAT engine on a RAM-backed disk next to a plain memcpy of the same bytes: one
// 256 MiB file written and read back, and 1,000 small files. Needs mkfs.fat to make the volume.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/FatFile.h"
#include "storage/FatVolume.h"

namespace {

using namespace qv::host;
using Clock = std::chrono::steady_clock;

constexpr uint64_t BIG_FILE_BYTES = 256ull << 20;
// Must divide BIG_FILE_BYTES exactly, because the loops in BigFile move whole chunks: 256 MiB in 1
// MiB chunks is 256 calls each way.
constexpr size_t CHUNK = 1 << 20;
constexpr int SMALL_FILES = 1000;
constexpr size_t SMALL_FILE_BYTES = 4096;
// Has to hold the 256 MiB file, about 4 MiB of small files and the FATs. With 4 KiB clusters, 320
// MiB gives at most 81,920 clusters, above the 65,525 that FAT32 needs.
constexpr uint64_t VOLUME_MIB = 320;
constexpr uint64_t RW_CREATE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

double Seconds(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// Engine and Copy are seconds spent on the same Bytes, so the ratio is engine speed as a share of
// memcpy speed: 0.5 s against 0.05 s prints 10%. MB here is 10^6 bytes, so 256 MiB counts as
// 268.4.
void Report(const char *What, uint64_t Bytes, double Engine, double Copy) {
  double Mb = double(Bytes) / 1e6;
  std::printf("%-28s %8.1f MB/s   memcpy %8.1f MB/s   ratio %6.2f%%\n", What, Mb / Engine, Mb / Copy,
              100.0 * Copy / Engine);
}

// memcpy of Total bytes out of a Total-sized buffer in Piece-sized copies: the shape of the engine's
// transfers between the RAM disk and the caller's buffer.
double TimeMemcpy(uint64_t Total, size_t Piece) {
  // Filling both buffers touches their pages before the clock starts, which keeps first-use page
  // faults out of the baseline.
  std::vector<uint8_t> From(Total, 0xA5), To(Piece);
  Clock::time_point Start = Clock::now();
  // Total must be a multiple of Piece, as the last copy is also a full Piece: 4,096,000 bytes in
  // 4,096-byte pieces is 1,000 copies.
  for (uint64_t Done = 0; Done < Total; Done += Piece)
    std::memcpy(To.data(), From.data() + Done, Piece);
  // The volatile read makes a copied byte observable; without it the compiler could drop the
  // copies as dead code.
  volatile uint8_t Sink = To[Piece - 1];
  (void)Sink;
  return Seconds(Start);
}

std::vector<uint8_t> FreshVolume() {
  std::filesystem::path Image = std::filesystem::temp_directory_path() / "qv-fat-bench.img";
  std::filesystem::remove(Image);
  // resize_file needs an existing file, so an empty one is created first.
  std::ofstream(Image).close();
  std::filesystem::resize_file(Image, VOLUME_MIB << 20);
  // 8 sectors of 512 bytes make 4 KiB clusters, so each small file fills exactly one.
  std::string Command = "mkfs.fat -F 32 -S 512 -s 8 " + Image.string() + " >/dev/null";
  if (std::system(Command.c_str()) != 0) {
    std::fprintf(stderr, "mkfs.fat failed\n");
    std::exit(1);
  }
  std::vector<uint8_t> Bytes(std::filesystem::file_size(Image));
  std::ifstream(Image, std::ios::binary).read(reinterpret_cast<char *>(Bytes.data()), std::streamsize(Bytes.size()));
  std::filesystem::remove(Image);
  return Bytes;
}

// Returns only on success and otherwise ends the process, so callers ignore the result.
bool Check(EFI_STATUS Status, const char *What) {
  if (Status == EFI_SUCCESS) return true;
  std::fprintf(stderr, "%s failed: 0x%llx\n", What, Status);
  std::exit(1);
}

void BigFile(FatFile &Root) {
  std::vector<uint8_t> Chunk(CHUNK);
  for (size_t Index = 0; Index < Chunk.size(); ++Index)
    Chunk[Index] = uint8_t(Index * 7);
  std::unique_ptr<FatFile> File;
  Check(Root.Open(u"big.bin", RW_CREATE, 0, File), "create big.bin");
  Clock::time_point Start = Clock::now();
  for (uint64_t Done = 0; Done < BIG_FILE_BYTES; Done += CHUNK) {
    size_t Size = CHUNK;
    Check(File->Write(Size, Chunk.data()), "write");
  }
  double Write = Seconds(Start);
  Check(File->SetPosition(0), "rewind");
  std::vector<uint8_t> Back(CHUNK);
  Start = Clock::now();
  for (uint64_t Done = 0; Done < BIG_FILE_BYTES; Done += CHUNK) {
    size_t Size = CHUNK;
    Check(File->Read(Size, Back.data()), "read");
  }
  double Read = Seconds(Start);
  // Compared after the clock has stopped. Back holds the last chunk read.
  if (Back != Chunk) {
    std::fprintf(stderr, "read back differs\n");
    std::exit(1);
  }
  double Copy = TimeMemcpy(BIG_FILE_BYTES, CHUNK);
  Report("256 MiB file, write", BIG_FILE_BYTES, Write, Copy);
  Report("256 MiB file, read", BIG_FILE_BYTES, Read, Copy);
}

void SmallFiles(FatFile &Root) {
  std::unique_ptr<FatFile> Dir;
  Check(Root.Open(u"small", RW_CREATE, EFI_FILE_DIRECTORY, Dir), "create small");
  std::vector<uint8_t> Data(SMALL_FILE_BYTES, 0x3C), Back(SMALL_FILE_BYTES);
  Clock::time_point Start = Clock::now();
  for (int Index = 0; Index < SMALL_FILES; ++Index) {
    std::string Name = "small file " + std::to_string(Index) + ".dat";
    // Declared inside the loop so that each file is released before the next one and its release
    // is part of the measured time.
    std::unique_ptr<FatFile> File;
    Check(Dir->Open(std::u16string(Name.begin(), Name.end()), RW_CREATE, 0, File), "create small file");
    size_t Size = Data.size();
    Check(File->Write(Size, Data.data()), "write small file");
  }
  double Write = Seconds(Start);
  Start = Clock::now();
  for (int Index = 0; Index < SMALL_FILES; ++Index) {
    std::string Name = "small file " + std::to_string(Index) + ".dat";
    std::unique_ptr<FatFile> File;
    Check(Dir->Open(std::u16string(Name.begin(), Name.end()), EFI_FILE_MODE_READ, 0, File), "open small file");
    size_t Size = Back.size();
    Check(File->Read(Size, Back.data()), "read small file");
  }
  double Read = Seconds(Start);
  uint64_t Total = uint64_t(SMALL_FILES) * SMALL_FILE_BYTES;
  double Copy = TimeMemcpy(Total, SMALL_FILE_BYTES);
  Report("1,000 x 4 KiB, create+write", Total, Write, Copy);
  Report("1,000 x 4 KiB, open+read", Total, Read, Copy);
}

} // namespace

int main() {
  // Destruction runs in reverse, so Root and Volume go before the Disk they were made from; keep
  // this declaration order.
  MemoryDisk Disk(FreshVolume());
  std::unique_ptr<FatVolume> Volume;
  Check(FatVolume::Mount(Disk, Volume), "mount");
  std::unique_ptr<FatFile> Root;
  Check(Volume->OpenRoot(Root), "open root");
  std::printf("FAT32, %u-byte clusters, %llu MiB on a MemoryDisk\n", Volume->Geometry().BytesPerCluster,
              (unsigned long long)VOLUME_MIB);
  BigFile(*Root);
  SmallFiles(*Root);
  return 0;
}
