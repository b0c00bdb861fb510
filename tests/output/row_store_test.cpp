// Rows kept for the outputs written after a run: the same bytes back whether
// they were kept in memory or in the output folder, no file left behind, and
// every failure said rather than read as data.
#include "hostsim/output/row_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using hostsim::RowStore;

class RowStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = FreshTestFolder("rows"); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// Row r holds the bytes r * 7 + k, k = 0..bytes-1 (mod 256).
std::vector<unsigned char> Row(int r, std::size_t bytes) {
  std::vector<unsigned char> row(bytes);
  for (std::size_t k = 0; k < bytes; ++k) row[k] = static_cast<unsigned char>(r * 7 + k);
  return row;
}

TEST_F(RowStoreTest, RowsReadBackTheSameInMemoryAndInAFile) {
  constexpr std::size_t kBytes = 12;
  constexpr int kRows = 50;
  // Where the rows are kept: memory throughout, the folder from the start, the folder from
  // the 20th row on (the rows before it move there).
  for (const int moveAt : {-1, 0, 20}) {
    SCOPED_TRACE(moveAt);
    RowStore store(kBytes);
    std::string error;
    std::vector<unsigned char> all;
    for (int r = 0; r < kRows; ++r) {
      if (r == moveAt) {
        ASSERT_TRUE(store.UseFolder(dir.string(), error)) << error;
      }
      const auto row = Row(r, kBytes);
      store.Append(row.data());
      all.insert(all.end(), row.begin(), row.end());
    }
    EXPECT_EQ(store.Rows(), static_cast<std::size_t>(kRows));
    // A whole row, part of a row, a range across rows, everything.
    struct Range {
      std::size_t row, offset, bytes;
    };
    for (const Range& range : {Range{3, 0, kBytes}, Range{7, 5, 4}, Range{10, 8, 3 * kBytes},
                               Range{0, 0, kRows * kBytes}, Range{kRows - 1, kBytes, 0}}) {
      std::vector<unsigned char> got(range.bytes, 0xee);
      EXPECT_TRUE(store.Read(range.row, range.offset, range.bytes, got.data()));
      const std::size_t at = range.row * kBytes + range.offset;
      EXPECT_EQ(got, std::vector<unsigned char>(all.begin() + at, all.begin() + at + range.bytes));
    }
    EXPECT_EQ(store.Error(), "");
  }
}

TEST_F(RowStoreTest, TheFileLeavesNoNameInItsFolder) {
  {
    RowStore store(1 << 16);
    std::string error;
    ASSERT_TRUE(store.UseFolder(dir.string(), error)) << error;
    const auto row = Row(1, 1 << 16);
    for (int r = 0; r < 20; ++r) store.Append(row.data());
    EXPECT_TRUE(fs::is_empty(dir));
  }
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(RowStoreTest, AReadPastTheRowsFailsWithZerosAndSaysSo) {
  for (const bool inFolder : {false, true}) {
    SCOPED_TRACE(inFolder);
    RowStore store(8);
    std::string error;
    if (inFolder) {
      ASSERT_TRUE(store.UseFolder(dir.string(), error)) << error;
    }
    const auto row = Row(2, 8);
    store.Append(row.data());
    std::vector<unsigned char> got(9, 0xee);
    EXPECT_FALSE(store.Read(0, 0, 9, got.data()));
    EXPECT_EQ(got, std::vector<unsigned char>(9, 0));
    EXPECT_NE(store.Error().find("past the rows"), std::string::npos) << store.Error();
  }
}

TEST_F(RowStoreTest, AFolderThatIsNotThereIsNamed) {
  RowStore store(4);
  std::string error;
  const fs::path missing = dir / "missing";
  EXPECT_FALSE(store.UseFolder(missing.string(), error));
  EXPECT_NE(error.find(missing.string()), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  // The rows stay in memory and still work.
  const auto row = Row(5, 4);
  store.Append(row.data());
  std::vector<unsigned char> got(4);
  EXPECT_TRUE(store.Read(0, 0, 4, got.data()));
  EXPECT_EQ(got, row);
}

// A full disk, stood in for by the file size limit: the failure is kept with its reason and
// the folder, the rows after it keep their places, and the rows before it still read back.
TEST_F(RowStoreTest, AWriteThatFailsIsKeptWithItsReason) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    RowStore store(40);
    std::string error;
    if (!store.UseFolder(dir.string(), error)) _exit(10);
    for (int r = 0; r < 4; ++r) store.Append(Row(r, 40).data());  // the third passes 100 bytes
    const std::string failed = store.Error();
    if (failed.find(dir.string()) != 0) _exit(11);
    if (failed.find("no room for the run's measurements") == std::string::npos) _exit(12);
    if (failed.find("File too large") == std::string::npos) _exit(13);
    if (store.Rows() != 4) _exit(14);
    std::vector<unsigned char> got(40);
    if (!store.Read(1, 0, 40, got.data()) || got != Row(1, 40)) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed: " << WEXITSTATUS(status);
}

}  // namespace
