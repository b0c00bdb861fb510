// The special files the tests put where an output goes: a bound Unix socket, and a FIFO with a
// reader held open so that a run's write neither blocks nor fails.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

// A Unix stream socket bound at `path`, in `sock` (the caller closes it). A fatal failure when
// the path does not fit an address or the bind fails.
inline void BindUnixSocket(const std::string& path, int& sock) {
  sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
}

// What a non-blocking reader of a FIFO finds there now (up to 64 KiB); closes the reader.
inline std::string ReadWhatIsThereAndClose(int reader) {
  std::string text(1 << 16, '\0');
  const ssize_t n = ::read(reader, text.data(), text.size());
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  ::close(reader);
  return text;
}
