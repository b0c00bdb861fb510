// The 64-bit XXH3 digest of a byte stream, through Debian's libxxhash.
#include "digest.h"

#include <xxhash.h>

#include <cstdio>
#include <new>

namespace hostsim {

Digest64::Digest64() : state_(XXH3_createState()) {
  if (!state_) throw std::bad_alloc();
  XXH3_64bits_reset(state_);
}

Digest64::~Digest64() { XXH3_freeState(state_); }

void Digest64::Update(const void* data, std::size_t size) {
  if (size > 0) XXH3_64bits_update(state_, data, size);
}

std::string Digest64::HexDigest() const {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(XXH3_64bits_digest(state_)));
  return text;
}

}  // namespace hostsim
