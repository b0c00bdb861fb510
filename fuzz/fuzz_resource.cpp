// Resource scripts and compiled resources from arbitrary bytes: the parser
// and the reader must answer with an error, never crash or read outside the
// input, and whatever the parser accepts must survive the compiled form.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostsim/core/resource.h"

namespace {

bool SameData(const hostsim::ResourceData& a, const hostsim::ResourceData& b) {
  if (a.strings != b.strings || a.dialogs.size() != b.dialogs.size()) return false;
  for (auto ia = a.dialogs.begin(), ib = b.dialogs.begin(); ia != a.dialogs.end(); ++ia, ++ib) {
    const hostsim::DialogTemplate& x = ia->second;
    const hostsim::DialogTemplate& y = ib->second;
    if (ia->first != ib->first || x.id != y.id || x.caption != y.caption || x.x != y.x ||
        x.y != y.y || x.w != y.w || x.h != y.h || x.controls.size() != y.controls.size())
      return false;
    for (size_t i = 0; i < x.controls.size(); ++i) {
      const hostsim::DialogControl& c = x.controls[i];
      const hostsim::DialogControl& d = y.controls[i];
      if (c.id != d.id || c.kind != d.kind || c.text != d.text || c.x != d.x || c.y != d.y ||
          c.w != d.w || c.h != d.h)
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // The bytes as a script.
  const std::string text(reinterpret_cast<const char*>(data), size);
  hostsim::ResourceData parsed;
  std::string error;
  if (hostsim::ParseResourceScript(text, parsed, error)) {
    const std::vector<std::uint8_t> blob = hostsim::SerializeResource(parsed);
    hostsim::ResourceData back;
    if (!hostsim::DeserializeResource(blob.data(), blob.size(), back) || !SameData(parsed, back))
      std::abort();  // accepted by the parser but lost in the compiled form
    (void)hostsim::ResourceLibrarySource(parsed);

    // A damaged copy of the compiled form, cut short and with one byte changed at places the
    // input decides, reaches the reader's checks deep inside a well-formed blob.
    std::vector<std::uint8_t> damaged = blob;
    const size_t seed = size * 2654435761u + (size ? data[size - 1] : 0);
    damaged.resize(seed % (damaged.size() + 1));
    if (!damaged.empty())
      damaged[(seed / 7) % damaged.size()] ^= static_cast<std::uint8_t>(1 + seed % 255);
    hostsim::ResourceData ignored;
    (void)hostsim::DeserializeResource(damaged.data(), damaged.size(), ignored);
  } else if (error.empty()) {
    std::abort();  // a refusal says what was expected
  }

  // The same bytes as a compiled resource; what it accepts writes back the same.
  hostsim::ResourceData read;
  if (hostsim::DeserializeResource(data, size, read)) {
    const std::vector<std::uint8_t> again = hostsim::SerializeResource(read);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  return 0;
}
