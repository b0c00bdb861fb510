// Files as the tests read them: whole, and by their digest.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "digest.h"

// The whole content of `p`; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The XXH3 digest of `text`, as the run's manifest writes it.
inline std::string Digest(const std::string& text) {
  hostsim::Digest64 hash;
  hash.Update(text.data(), text.size());
  return hash.HexDigest();
}
