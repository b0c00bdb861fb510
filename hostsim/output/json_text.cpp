// Text the run's outputs write: numbers and strings as JSON, and text escaped
// for XML and HTML.
#include "json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

namespace hostsim {

void AppendFloat(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  // With no precision given, to_chars writes the fewest digits that read back to the same float,
  // such as 0.1 for 0.1f. That is at most some fifteen characters, so 32 bytes leave room and the
  // error code need not be looked at.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void ForFieldTexts(const std::string& text, std::string_view lead, std::string_view separator,
                   std::initializer_list<std::pair<const char*, std::string>> fields,
                   const std::function<void(std::string_view)>& put) {
  std::vector<std::pair<std::size_t, const std::string*>> at;  // where each "null" stands
  for (const auto& [key, field] : fields) {
    const std::string placeholder = std::string(lead) + key + std::string(separator) + "null";
    const std::size_t k = text.find(placeholder);
    // A key that the text does not hold as null is passed over, and its field's text is then not
    // written.
    if (k == std::string::npos) continue;
    // The position kept is that of the four letters of "null", so the key and the separator before
    // it go out with the text around them.
    at.push_back({k + placeholder.size() - 4, &field});
  }
  // The fields may be listed in any order, but the loop below only moves forward through the text,
  // so they are put in order of position first.
  std::sort(at.begin(), at.end());
  const std::string_view whole(text);
  std::size_t from = 0;
  for (const auto& [k, field] : at) {
    put(whole.substr(from, k - from));
    put(*field);
    from = k + 4;
  }
  put(whole.substr(from));
}

std::string PutFieldTexts(const std::string& text, std::string_view lead,
                          std::string_view separator,
                          std::initializer_list<std::pair<const char*, std::string>> fields) {
  std::size_t size = text.size() + 1;
  for (const auto& field : fields) size += field.second.size();
  std::string out;
  out.reserve(size);
  ForFieldTexts(text, lead, separator, fields, [&](std::string_view piece) { out += piece; });
  return out;
}

void AppendString(std::string& out, const std::string& s) { out += nlohmann::json(s).dump(); }

void AppendPoint(std::string& out, const Point3& p) {
  out += '[';
  AppendFloat(out, p.x);
  out += ',';
  AppendFloat(out, p.y);
  out += ',';
  AppendFloat(out, p.z);
  out += ']';
}

std::string EscapeMarkup(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::size_t CodePoints(const std::string& s) {
  std::size_t n = 0;
  // A UTF-8 continuation byte has 10 as its top two bits. Counting the other bytes counts one for
  // each character.
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

std::size_t VisibleChars(const std::string& s) {
  std::size_t n = CodePoints(s);
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] != '\xe2') continue;
    const unsigned char b = static_cast<unsigned char>(s[i + 1]),
                        c = static_cast<unsigned char>(s[i + 2]);
    if ((b == 0x80 && (c == 0x8e || c == 0x8f || (c >= 0xaa && c <= 0xae))) ||
        (b == 0x81 && c >= 0xa6 && c <= 0xa9))
      --n;
  }
  return n;
}

std::string Ellipsized(const std::string& s, std::size_t max) {
  // A max of 0 is taken as 1, which also keeps max - 1 below from wrapping round.
  if (max == 0) max = 1;
  if (CodePoints(s) <= max) return s;
  // The first max - 1 characters, then the ellipsis.
  std::size_t kept = 0, at = 0;
  for (; at < s.size(); ++at) {
    if ((static_cast<unsigned char>(s[at]) & 0xc0) == 0x80) continue;
    // The loop stops on the first byte of a character, so the cut does not split one. "abcdef"
    // with max 4 stops at the d and gives "abc" and the ellipsis, four characters in all.
    if (kept == max - 1) break;
    ++kept;
  }
  return s.substr(0, at) + "\u2026";
}

std::string BidiIsolated(const std::string& s) {
  // U+2066 to U+2069 are E2 81 A6 to E2 81 A9 in UTF-8.
  std::string out = "\u2068";
  int open = 0;  // isolates the name itself began and has not closed
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i + 2 < s.size() && s[i] == '\xe2' && s[i + 1] == '\x81') {
      const unsigned char c = static_cast<unsigned char>(s[i + 2]);
      if (c >= 0xa6 && c <= 0xa8) ++open;
      if (c == 0xa9) {
        if (open == 0) {
          // Two here and one from the loop's own step pass over the three bytes of the unmatched
          // U+2069.
          i += 2;
          continue;
        }
        --open;
      }
    }
    out += s[i];
  }
  out += "\u2069";
  return out;
}

}  // namespace hostsim
