// Rows of one size, appended frame after frame while a run goes on and read
// back by ranges once it ends: what the outputs measure at every frame, for
// the files written after the run. By default the rows are kept in memory;
// a run with files keeps them in a temporary file of its output folder
// instead, so that a crowd run holds no more in memory than its records. The
// file has no name: nothing is left of it however the process ends.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace hostsim {

class RowStore {
 public:
  explicit RowStore(std::size_t rowBytes = 0);
  ~RowStore();
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  // Rows of `rowBytes` bytes, none kept yet; they go to a file of `folder` when one was given.
  void Reset(std::size_t rowBytes);
  // Keeps the rows from now on in a temporary file of `folder` (rows kept so far go there too).
  // False, with the reason in `error`, when no such file can be made.
  bool UseFolder(const std::string& folder, std::string& error);

  std::size_t RowBytes() const { return rowBytes_; }
  std::size_t Rows() const { return rows_; }

  // Appends one row of RowBytes() bytes. A failure is kept for Error(); the row still counts, as
  // zeros, so that the rows after it keep their places.
  void Append(const void* row);
  // Appends `count` rows at once, as many Appends would.
  void AppendRows(const void* rows, std::size_t count);
  // Copies `bytes` bytes from `offset` into the rows, counted from the start of row `row`, into
  // `out`; the range may run across rows but not past the last one. False (and `out` zeroed) when
  // it cannot be read; the reason is kept for Error(). Safe to call from several threads at once
  // once the appending is over.
  bool Read(std::size_t row, std::size_t offset, std::size_t bytes, void* out) const;

  // Empty while every write and read went well; otherwise what went wrong first.
  std::string Error() const;

 private:
  void Fail(const std::string& what) const;

  std::size_t rowBytes_ = 0, rows_ = 0;
  std::vector<unsigned char> memory_;  // the rows, without a file
  int fd_ = -1;
  std::string folder_;
  mutable std::mutex errorLock_;
  mutable std::string error_;  // guarded by errorLock_
};

}  // namespace hostsim
