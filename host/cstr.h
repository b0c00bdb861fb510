// The host's owned text. Built from a null text it is the empty text.
#pragma once

#include "hostapi.h"

class HOST_API CStr {
 public:
  // either side, any time: each CStr owns a copy of its text (every member)
  CStr();
  CStr(const char* text);  // NOLINT: converting, as in the host
  CStr(const CStr& other);
  CStr(CStr&& other) noexcept;
  ~CStr();
  CStr& operator=(const CStr& other);
  CStr& operator=(CStr&& other) noexcept;
  CStr& operator=(const char* text);

  // either side, any time; the text returned is the CStr's, valid until it changes or goes
  const char* data() const { return buf_ ? buf_ : ""; }
  operator const char*() const { return data(); }  // NOLINT
  int Length() const;
  bool isNull() const { return Length() == 0; }
  bool operator==(const CStr& b) const;
  bool operator==(const char* b) const;

 private:
  char* buf_ = nullptr;
};
