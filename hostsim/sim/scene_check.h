// Checking the JSON of a scene file, and the text of its messages: each
// check keeps the first failure as the one message, naming the file, the
// JSON location and what was expected.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "hostsim/sim/scene_file.h"

namespace hostsim {
namespace scene_text {

// Frames times nodes that a run may record and write: each adds a row to the CSV and grows the
// record by 36 bytes (an agent) or 12 (a node the run does not move).
constexpr std::int64_t kMaxNodeFrames = 100'000'000;
// Ticks are 32-bit: frames stay well inside them.
constexpr int kMaxAbsFrame = 10'000'000;
constexpr int kDefaultSelectByNameControl = 1003;

// A JSON pointer: `base` followed by one key or index.
std::string Pointer(const std::string& base, const std::string& key);
std::string Pointer(const std::string& base, size_t index);
// A value as JSON text, shortened when long, for messages.
std::string Quote(const std::string& s);
std::string Short(float v);
std::string Describe(const SceneJson& v);
std::string JoinNames(const std::vector<std::string>& names);
// ", did you mean `NAME`?" for the known name that `name` is a slip of (the same but for case, or
// at most two letters inserted, left out, changed or swapped); empty when none is that close.
std::string DidYouMean(const std::string& name, const std::vector<std::string>& known);

// Checks JSON values, keeping the first failure as the one message.
class Checker {
 public:
  explicit Checker(std::string file) : file_(std::move(file)) {}

  bool Fail(const std::string& where, const std::string& expected, const SceneJson* got = nullptr) {
    if (!error_.empty()) return false;
    error_ = file_ + ": " + (where.empty() ? "/" : where) + ": expected " + expected;
    if (got) error_ += ", got " + Describe(*got);
    return false;
  }
  // Fail, then ", did you mean `NAME`?" when `name` is a slip of one of `known`.
  bool FailNear(const std::string& where, const std::string& expected, const SceneJson& got,
                const std::string& name, const std::vector<std::string>& known) {
    Fail(where, expected, &got);
    error_ += DidYouMean(name, known);
    return false;
  }
  const std::string& Error() const { return error_; }

  bool Object(const SceneJson& v, const std::string& where,
              std::initializer_list<const char*> known) {
    if (!v.is_object()) return Fail(where, "an object", &v);
    for (auto it = v.begin(); it != v.end(); ++it) {
      bool ok = false;
      for (const char* k : known) ok = ok || it.key() == k;
      if (ok) continue;
      std::vector<std::string> names(known.begin(), known.end());
      const SceneJson key = it.key();
      return FailNear(Pointer(where, it.key()), "one of the fields " + JoinNames(names), key,
                      it.key(), names);
    }
    return true;
  }

  bool Array(const SceneJson& v, const std::string& where) {
    return v.is_array() ? true : Fail(where, "an array", &v);
  }

  bool Number(const SceneJson& v, const std::string& where, float& out) {
    if (!v.is_number()) return Fail(where, "a number", &v);
    out = v.get<float>();
    if (!std::isfinite(out)) return Fail(where, "a finite number", &v);
    return true;
  }

  bool Integer(const SceneJson& v, const std::string& where, std::int64_t& out) {
    if (v.is_number_integer()) {
      out = v.get<std::int64_t>();
      return true;
    }
    if (v.is_number_unsigned()) return Fail(where, "an integer in range", &v);
    return Fail(where, "an integer", &v);
  }

  bool Int(const SceneJson& v, const std::string& where, int& out) {
    std::int64_t i = 0;
    if (!Integer(v, where, i)) return false;
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
      return Fail(where, "an integer in range", &v);
    out = static_cast<int>(i);
    return true;
  }

  bool String(const SceneJson& v, const std::string& where, std::string& out) {
    if (!v.is_string()) return Fail(where, "a string", &v);
    out = v.get<std::string>();
    return true;
  }

  bool Name(const SceneJson& v, const std::string& where, std::string& out) {
    if (!v.is_string() || v.get<std::string>().empty()) return Fail(where, "a non-empty name", &v);
    out = v.get<std::string>();
    return true;
  }

  bool Bool(const SceneJson& v, const std::string& where, bool& out) {
    if (!v.is_boolean()) return Fail(where, "true or false", &v);
    out = v.get<bool>();
    return true;
  }

  bool Vec3(const SceneJson& v, const std::string& where, Point3& out) {
    if (!v.is_array() || v.size() != 3) return Fail(where, "an array of three numbers", &v);
    for (int k = 0; k < 3; ++k) {
      if (!Number(v[k], Pointer(where, k), out[k])) return false;
    }
    return true;
  }

  bool Colour(const SceneJson& v, const std::string& where, Point3& out) {
    if (!v.is_array() || v.size() != 3)
      return Fail(where, "a colour: three numbers from 0 to 1 (red, green, blue)", &v);
    for (int k = 0; k < 3; ++k) {
      if (!Number(v[k], Pointer(where, k), out[k])) return false;
      if (out[k] < 0.0f || out[k] > 1.0f)
        return Fail(Pointer(where, k), "a number from 0 to 1", &v[k]);
    }
    return true;
  }

  // The field `key` of an object, or null when absent.
  static const SceneJson* Field(const SceneJson& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  bool Required(const SceneJson& object, const std::string& where, const char* key,
                const SceneJson*& out, const std::string& what) {
    out = Field(object, key);
    if (!out) return Fail(Pointer(where, key), what + " (the field is missing)");
    return true;
  }

 private:
  std::string file_;
  std::string error_;
};

struct ActionName {
  ActionKind kind;
  const char* name;
};
extern const ActionName kActions[11];
const char* ActionKindName(ActionKind kind);

}  // namespace scene_text
}  // namespace hostsim
