// The host's owned text: a heap copy, or no buffer at all for the empty text.
#include "cstr.h"

#include <cstdlib>
#include <cstring>

namespace {

char* Copy(const char* text) {
  if (!text || !*text) return nullptr;
  std::size_t n = std::strlen(text) + 1;
  char* buf = static_cast<char*>(std::malloc(n));
  if (buf) std::memcpy(buf, text, n);
  return buf;
}

}  // namespace

CStr::CStr() = default;

CStr::CStr(const char* text) : buf_(Copy(text)) {}

CStr::CStr(const CStr& other) : buf_(Copy(other.buf_)) {}

CStr::CStr(CStr&& other) noexcept : buf_(other.buf_) { other.buf_ = nullptr; }

CStr::~CStr() { std::free(buf_); }

CStr& CStr::operator=(const CStr& other) {
  if (this != &other) *this = other.buf_;
  return *this;
}

CStr& CStr::operator=(CStr&& other) noexcept {
  if (this != &other) {
    std::free(buf_);
    buf_ = other.buf_;
    other.buf_ = nullptr;
  }
  return *this;
}

CStr& CStr::operator=(const char* text) {
  // Copy first: `text` may point into our own buffer.
  char* fresh = Copy(text);
  std::free(buf_);
  buf_ = fresh;
  return *this;
}

int CStr::Length() const { return buf_ ? static_cast<int>(std::strlen(buf_)) : 0; }

bool CStr::operator==(const CStr& b) const { return std::strcmp(data(), b.data()) == 0; }

bool CStr::operator==(const char* b) const { return std::strcmp(data(), b ? b : "") == 0; }
