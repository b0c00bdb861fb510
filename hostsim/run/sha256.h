// SHA-256 of a byte stream, fed piece by piece: the manifest of a run names
// each file by its digest, so that a reader can tell which run a file on disk
// belongs to with nothing but `sha256sum`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hostsim {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, std::size_t size);
  // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const std::uint8_t* p);

  std::uint32_t h_[8];
  std::uint8_t buffer_[64];
  std::size_t buffered_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace hostsim
