// The 64-bit XXH3 digest of a byte stream, fed piece by piece: the manifest of
// a run names each file by its digest, so that a reader can tell which run a
// file on disk belongs to with nothing but `xxhsum -H3`. A fast digest, so
// that hashing keeps up with writing the outputs of a crowd.
#pragma once

#include <cstddef>
#include <string>

struct XXH3_state_s;

namespace hostsim {

class Digest64 {
 public:
  Digest64();
  ~Digest64();
  Digest64(const Digest64&) = delete;
  Digest64& operator=(const Digest64&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest as 16 lower-case hexadecimal digits, as `xxhsum -H3` prints it.
  std::string HexDigest() const;

 private:
  XXH3_state_s* state_;
};

}  // namespace hostsim
