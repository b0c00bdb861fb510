// Rows in memory, or in a temporary file without a name.
#include "hostsim/output/row_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hostsim {

namespace {

// A file of `folder` that nobody else can open and that goes when it is closed.
int TemporaryFile(const std::string& folder, std::string& error) {
  const std::string dir = folder.empty() ? std::string(".") : folder;
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // These codes mean that the kernel or file system lacks O_TMPFILE, so the named file below gets
  // its try. A missing folder also gives ENOENT and then fails in mkostemp, which reports it.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    error = dir + ": no temporary file for the run's measurements (" + std::strerror(errno) + ")";
    return -1;
  }
#endif
  // Where the file system has no unnamed files: a name, taken away at once.
  std::string name = dir + "/.hostsim-rows-XXXXXX";
  // mkostemp writes the chosen name over the X's in place, and unlink needs that result.
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = dir + ": no temporary file for the run's measurements (" + std::strerror(errno) + ")";
    return -1;
  }
  unlink(name.c_str());
  return fd;
}

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. A return of 0
// counts as failure and leaves errno as it was.
bool WriteAll(int fd, const unsigned char* p, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t k = pwrite(fd, p, n, at);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
    at += k;
  }
  return true;
}

}  // namespace

RowStore::RowStore(std::size_t rowBytes) : rowBytes_(rowBytes) {}

RowStore::~RowStore() {
  if (fd_ >= 0) close(fd_);
}

// An open file is emptied and kept, so later rows still go to it. An earlier error stays too.
void RowStore::Reset(std::size_t rowBytes) {
  rowBytes_ = rowBytes;
  rows_ = 0;
  memory_.clear();
  if (fd_ >= 0 && ftruncate(fd_, 0) != 0) Fail("could not empty the temporary file");
}

bool RowStore::UseFolder(const std::string& folder, std::string& error) {
  if (fd_ >= 0) return true;
  const int fd = TemporaryFile(folder, error);
  if (fd < 0) return false;
  folder_ = folder.empty() ? std::string(".") : folder;
  // Rows gathered so far go to offset 0, so row n stays at n * rowBytes_. fd_ is set only once
  // they are all written; on failure the store carries on in memory.
  if (!memory_.empty() && !WriteAll(fd, memory_.data(), memory_.size(), 0)) {
    error = folder_ + ": no room for the run's measurements (" + std::strerror(errno) + ")";
    close(fd);
    return false;
  }
  fd_ = fd;
  memory_.clear();
  memory_.shrink_to_fit();
  return true;
}

void RowStore::Append(const void* row) { AppendRows(row, 1); }

void RowStore::AppendRows(const void* rows, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(rows);
  const std::size_t bytes = rowBytes_ * count;
  if (fd_ < 0) {
    memory_.insert(memory_.end(), p, p + bytes);
  } else if (errno = 0, !WriteAll(fd_, p, bytes, static_cast<off_t>(rows_ * rowBytes_))) {
    Fail(std::string("no room for the run's measurements (") +
         (errno ? std::strerror(errno) : "the file system took nothing") + ")");
  }
  // Rows count even when the write failed, so later rows keep their index; only Error() tells the
  // caller.
  rows_ += count;
}

bool RowStore::Read(std::size_t row, std::size_t offset, std::size_t bytes, void* out) const {
  auto* d = static_cast<unsigned char*>(out);
  const std::size_t at = row * rowBytes_ + offset;
  // With rows of 12 bytes, row 3 at offset 4 starts at byte 40; reading 8 bytes ends at 48 and
  // needs 4 rows. A read may span several rows.
  if (at + bytes > rows_ * rowBytes_) {
    std::memset(d, 0, bytes);
    Fail("a read past the rows kept");
    return false;
  }
  if (fd_ < 0) {
    if (bytes > 0) std::memcpy(d, memory_.data() + at, bytes);
    return true;
  }
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t k = pread(fd_, d + done, bytes - done, static_cast<off_t>(at + done));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      // Clears the parts already read too, so a failed read gives all zeros.
      std::memset(d, 0, bytes);
      Fail(std::string("could not read the run's measurements back (") +
           (k < 0 ? std::strerror(errno) : "the file is shorter than written") + ")");
      return false;
    }
    done += static_cast<std::size_t>(k);
  }
  return true;
}

std::string RowStore::Error() const {
  std::lock_guard<std::mutex> lock(errorLock_);
  return error_;
}

void RowStore::Fail(const std::string& what) const {
  std::lock_guard<std::mutex> lock(errorLock_);
  // The first failure is kept, as later ones often follow from it.
  if (!error_.empty()) return;
  error_ = folder_.empty() ? what : folder_ + ": " + what;
}

}  // namespace hostsim
