// Running the real tools and moving whole files, for tests that judge our output with them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace qv::host::test {

// The command's stdout and stderr together; Status is what pclose returns (-1 when it never ran).
inline std::string Shell(const std::string &Command, int &Status) {
  std::string Output;
  Status = -1;
  FILE *Pipe = ::popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) return Output;
  char Buffer[4096];
  size_t Got;
  while ((Got = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0)
    Output.append(Buffer, Got);
  Status = ::pclose(Pipe);
  return Output;
}

inline std::string Shell(const std::string &Command) {
  int Status = 0;
  return Shell(Command, Status);
}

inline std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> Bytes(size_t(In.tellg()));
  In.seekg(0).read(reinterpret_cast<char *>(Bytes.data()), std::streamsize(Bytes.size()));
  return Bytes;
}

inline void WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
}

// The same Size bytes for the same Seed on every run, so a failing input can be made again.
inline std::vector<uint8_t> RandomBytes(size_t Size, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::vector<uint8_t> Bytes(Size);
  for (uint8_t &Byte : Bytes)
    Byte = static_cast<uint8_t>(Random());
  return Bytes;
}

} // namespace qv::host::test
