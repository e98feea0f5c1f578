/*
 * Reads and replaces whole files through POSIX descriptors. A replacement goes to a temporary file
 * beside the target, is synced, renamed over it, and made durable by syncing the directory.
 * Failures come back as a result plus a text that Describe builds from errno.
 */
#include "runtime/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::host {
namespace {

// Reads errno, so it must run before any cleanup call such as close or unlink, which may overwrite
// it.
std::string Describe(const std::string &What, const std::string &Path) {
  return What + " " + Path + ": " + std::strerror(errno);
}

// The directory entry of the rename is only durable once the directory itself is synced.
bool SyncDirectoryOf(const std::string &Path, std::string &Error) {
  // "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
  const size_t Slash = Path.find_last_of('/');
  const std::string Directory = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
  const int Fd = ::open(Directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (Fd < 0) {
    Error = Describe("cannot open directory", Directory);
    return false;
  }
  const bool Synced = ::fsync(Fd) == 0;
  if (!Synced) Error = Describe("cannot sync directory", Directory);
  ::close(Fd);
  return Synced;
}

bool WriteAll(int Fd, const std::vector<uint8_t> &Bytes) {
  size_t Done = 0;
  // write may take fewer bytes than asked, so the loop resumes at Done until all are out.
  while (Done < Bytes.size()) {
    const ssize_t Written = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) return false;
    Done += size_t(Written);
  }
  return true;
}

} // namespace

FileRead ReadWholeFile(const std::string &Path, std::vector<uint8_t> &Bytes, std::string &Error) {
  const int Fd = ::open(Path.c_str(), O_RDONLY);
  // Missing is a normal outcome here: Bytes and Error stay as they were.
  if (Fd < 0 && errno == ENOENT) return FileRead::Missing;
  if (Fd < 0) {
    Error = Describe("cannot open", Path);
    return FileRead::Failed;
  }
  // After a failed read Bytes may hold the part read so far, so use it only on FileRead::Read.
  Bytes.clear();
  uint8_t Chunk[16384];
  for (;;) {
    const ssize_t Got = ::read(Fd, Chunk, sizeof Chunk);
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) {
      Error = Describe("cannot read", Path);
      ::close(Fd);
      return FileRead::Failed;
    }
    if (Got == 0) break;
    Bytes.insert(Bytes.end(), Chunk, Chunk + Got);
  }
  ::close(Fd);
  return FileRead::Read;
}

bool WriteFileAtomically(const std::string &Path, const std::vector<uint8_t> &Bytes,
                         const std::function<bool()> &BeforeRename, std::string &Error) {
  const std::string Temp = Path + ".tmp";
  const int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) {
    Error = Describe("cannot create", Temp);
    return false;
  }
  // The data must reach the disk before the rename, or a crash could leave Path naming a file with
  // incomplete contents.
  if (!WriteAll(Fd, Bytes) || ::fsync(Fd) != 0) {
    Error = Describe("cannot write", Temp);
    ::close(Fd);
    ::unlink(Temp.c_str());
    return false;
  }
  ::close(Fd);
  if (BeforeRename && !BeforeRename()) {
    Error = "write of " + Path + " interrupted before the rename";
    return false;
  }
  if (::rename(Temp.c_str(), Path.c_str()) != 0) {
    Error = Describe("cannot rename over", Path);
    ::unlink(Temp.c_str());
    return false;
  }
  // If only this sync fails the call returns false, yet Path already names the new bytes.
  return SyncDirectoryOf(Path, Error);
}

} // namespace qv::host
