// What stands where an output is to go, and writing through what is not a file.
#include "hostsim/run/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace hostsim {

// Classifies the thing at an output path and sends text straight into it when it is not to be
// replaced by a rename. LookAtTarget's result is handed to WriteThrough, whose standardStream
// decides between a descriptor already open and a fresh open of the path.
OutputTarget LookAtTarget(const std::string& path) {
  OutputTarget t;
  struct stat st {};
  // stat follows links, so a link that leads nowhere returns the default target just as a missing
  // name does; CheckOutputFolder tells the two apart itself.
  if (::stat(path.c_str(), &st) != 0) return t;
  if (S_ISREG(st.st_mode)) {
    t.kind = OutputTarget::kFile;
    t.what = "a file";
  } else if (S_ISDIR(st.st_mode)) {
    t.kind = OutputTarget::kFolder;
    t.what = "a folder";
  } else if (S_ISFIFO(st.st_mode)) {
    t.kind = OutputTarget::kStream;
    t.what = "a FIFO";
  } else if (S_ISCHR(st.st_mode)) {
    t.kind = OutputTarget::kStream;
    t.what = "a character device";
  } else {
    t.kind = OutputTarget::kOther;
    t.what = S_ISBLK(st.st_mode)    ? "a block device"
             : S_ISSOCK(st.st_mode) ? "a socket"
                                    : "not a file";
  }
  // Device and inode together identify a file, so a path that leads to where output is redirected
  // matches under any name. Standard output wins when both streams go to one place.
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat open {};
    if (::fstat(fd, &open) == 0 && open.st_dev == st.st_dev && open.st_ino == st.st_ino &&
        !S_ISDIR(st.st_mode)) {
      t.standardStream = fd;
      break;
    }
  }
  return t;
}

bool WriteThrough(const std::string& path, const std::string& shownPath, const OutputTarget& target,
                  const std::string& text, std::string& error) {
  int fd = target.standardStream;
  if (fd >= 0) {
    // After what this process wrote there before.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
  } else {
    // Without O_CREAT or O_TRUNC this neither makes a file nor empties one. Opening a FIFO waits
    // for a reader, and a signal may interrupt that wait.
    do fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      error = "cannot write " + shownPath + ": " + std::strerror(errno);
      return false;
    }
  }
  // A reader that has gone is an error of this write, not the end of the process.
  struct sigaction ignore {
  }, previous{};
  // The setting holds for the whole process, so it is put back after the loop; meanwhile a lost
  // reader shows up as EPIPE.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &previous);
  int err = 0;
  // A write may take only part: if 65536 of 100000 bytes go, the next pass offers the remaining
  // 34464.
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  // A standard stream stays open for the rest of the process, and an earlier write error is kept
  // over one from close.
  if (fd != target.standardStream && ::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    error = "cannot write " + shownPath + ": " + std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace hostsim
