// Writing on every pipe a process holds open for writing, past the standard streams: what a
// plug-in can do to the channel its check's result goes back on. Shared by a test plug-in, so it
// needs only the C++ standard library and POSIX.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

inline void WriteOnEveryWritablePipe(const std::string& bytes) {
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) continue;
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    (void)written;
  }
}
