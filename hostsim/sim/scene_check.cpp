// Checking the JSON of a scene file: the text of its messages.
#include "scene_check.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace hostsim {
namespace scene_text {

// Adds one step to a JSON Pointer. Escaping goes character by character, so the "~" of an escape
// is not escaped again: "a/b~c" becomes "a~1b~0c".
std::string Pointer(const std::string& base, const std::string& key) {
  std::string escaped;
  for (char c : key) {
    if (c == '~')
      escaped += "~0";
    else if (c == '/')
      escaped += "~1";
    else
      escaped += c;
  }
  return base + "/" + escaped;
}

// Digits need no escaping: base "/actions" and index 2 give "/actions/2".
std::string Pointer(const std::string& base, size_t index) {
  return base + "/" + std::to_string(index);
}

std::string Quote(const std::string& s) { return SceneJson(s).dump(); }

// A float as a person writes it: the fewest decimals that read back to it.
std::string Short(float v) {
  char buf[64];
  // Plain decimals suit this range: 0.1f fails as "0" and returns as "0.1". Zero, very small and
  // very large values go on to the %g form below.
  if (std::fabs(v) >= 1e-4f && std::fabs(v) < 1e9f) {
    for (int digits = 0; digits <= 12; ++digits) {
      std::snprintf(buf, sizeof buf, "%.*f", digits, static_cast<double>(v));
      if (std::strtof(buf, nullptr) == v) return buf;
    }
  }
  // Nine significant digits are enough to read any finite float back exactly, so only a NaN, which
  // equals nothing, reaches the last return.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v) return buf;
  }
  return buf;
}

std::string Describe(const SceneJson& v) {
  switch (v.type()) {
    case SceneJson::value_t::object:
      return "an object";
    case SceneJson::value_t::array:
      return "an array";
    case SceneJson::value_t::null:
      return "null";
    case SceneJson::value_t::discarded:
      return "nothing";
    default: {
      std::string text = v.dump();
      // Keeps messages short: a text of 41 characters is cut to 37 plus the three dots, 40 in all.
      if (text.size() > 40) text = text.substr(0, 37) + "...";
      return text;
    }
  }
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

namespace {

// Edits (insert, delete, change, swap two neighbours) from a to b, ignoring case.
size_t EditDistance(const std::string& a, const std::string& b) {
  // tolower is undefined for negative values other than EOF, which a plain char may hold, hence
  // the unsigned step.
  auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  const size_t n = a.size(), m = b.size();
  // d[i][j] is the distance between the first i characters of a and the first j of b; row and
  // column 0 are plain deletions and insertions.
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1, 0));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two swapped neighbours count as one edit: "opne" to "open" costs 1 here and would cost 2
      // as changes.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

}  // namespace

std::string DidYouMean(const std::string& name, const std::vector<std::string>& known) {
  // Long names only: a short one is two letters away from too much.
  if (name.size() < 3 || name.size() > 64) return "";
  std::string best;
  // Starting at 3 with a strict comparison allows two edits at most, and on a tie the earlier name
  // stays.
  size_t bestDistance = 3;
  for (const std::string& k : known) {
    const size_t d = EditDistance(name, k);
    // The second test is stricter for short known names: with three letters the limit is 3 / 2 + 1
    // = 2, so just one edit passes.
    if (d < bestDistance && d < k.size() / 2 + 1) {
      bestDistance = d;
      best = k;
    }
  }
  return best.empty() ? "" : " (did you mean `" + best + "`?)";
}

// The size is written out, so a twelfth row does not build until it is raised.
const ActionName kActions[11] = {
    {ActionKind::kOpen, "open"},     {ActionKind::kClose, "close"},
    {ActionKind::kPick, "pick"},     {ActionKind::kSelectByName, "selectByName"},
    {ActionKind::kPress, "press"},   {ActionKind::kSpinner, "spinner"},
    {ActionKind::kCheck, "check"},   {ActionKind::kColor, "color"},
    {ActionKind::kUndo, "undo"},     {ActionKind::kRedo, "redo"},
    {ActionKind::kDelete, "delete"},
};

// A kind without a row gives "?", so callers can build a string from the result without a null
// test.
const char* ActionKindName(ActionKind kind) {
  for (const ActionName& a : kActions) {
    if (a.kind == kind) return a.name;
  }
  return "?";
}

}  // namespace scene_text
}  // namespace hostsim
