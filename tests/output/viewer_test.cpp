// The viewer page's data: read back out of NAME.html, its blocks hold the run's positions as the
// CSV gives them (added up from the velocities, bit for bit), every steering call's request as
// the trace records it, the distances as the report measures them, and the helpers the
// behaviors drew at every frame as the simulation recorded them; for every example scene and
// for scenes where followers come late or leave and a pursuer has no target. And its encodings.
#include "hostsim/output/viewer.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/output/svg_render.h"
#include "hostsim/run/scene_run.h"
#include "hostsim/sim/scene_file.h"
#include "support/files.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Takes four characters at a time to one, two or three bytes. A bad character or length is
// reported through EXPECT, which does not stop the decoding, so the caller still gets a string.
// "Zg==" gives 25 and 32, so the one byte is 25 << 2 | 32 >> 4 = 102, an 'f'.
std::string DecodeBase64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  EXPECT_EQ(text.size() % 4, 0u);
  // Written as i + 3 < size rather than i < size - 3, because the size is unsigned and an empty
  // text would wrap round to a huge bound. Characters left over after the last whole group are not
  // decoded.
  for (size_t i = 0; i + 3 < text.size(); i += 4) {
    int v[4];
    // Padding counts as 0 here so that the check below does not take it for a character outside
    // the alphabet, which value gives as -1.
    for (int k = 0; k < 4; ++k) v[k] = text[i + k] == '=' ? 0 : value(text[i + k]);
    for (int k = 0; k < 4; ++k) EXPECT_GE(v[k], 0) << "at " << i + k;
    out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
    // The second and third bytes exist only where their character is not padding. "Zm8=" gives 25,
    // 38, 60 and then padding: the second byte is (38 & 15) << 4 | 60 >> 2 = 96 + 15 = 111, an
    // 'o', and no third byte follows.
    if (text[i + 2] != '=') out += static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
    if (text[i + 3] != '=') out += static_cast<char>(((v[2] & 3) << 6) | v[3]);
  }
  return out;
}

// Unpacks a raw deflate stream, one without a zlib or gzip header. The unpacked size must be known
// beforehand, since it sizes the buffer: a stream that holds more fails for lack of room. After a
// failed check the buffer is still returned at its full size, so callers can go on and report what
// else differs.
std::string Inflate(const std::string& packed, std::size_t bytes) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string out(bytes, '\0');
  // Given a place for the length, libdeflate accepts a stream that ends early and only reports how
  // much came out, so the size has to be compared separately from the result code.
  std::size_t got = 0;
  const auto r =
      libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.data(), bytes, &got);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
  EXPECT_EQ(got, bytes);
  return out;
}

// The text of the script element with this id.
std::string ScriptText(const std::string& html, const std::string& id) {
  // The search needs the id to be the last attribute, right before the end of the tag. An element
  // that is not found gives an empty text, which the JSON parser then refuses with an exception in
  // the tests that parse it.
  const std::string open = "id=\"" + id + "\">";
  const size_t at = html.find(open);
  if (at == std::string::npos) return "";
  const size_t begin = at + open.size();
  return html.substr(begin, html.find("</script>", begin) - begin);
}

// A helper drawn, in world units of the top view.
struct Helper {
  std::string kind;       // "sphere", "vector", "stroke"
  int agent = -1;         // spheres and vectors: whose
  std::vector<float> xy;  // a sphere's centre, a vector's ends, a stroke's points
  // For a sphere its radius. A stroke has none and carries the tolerance for its points here
  // instead. A vector is compared with a recorded one whose radius is 0, so it has to be 0 there
  // too.
  float radius = 0;
  std::vector<float> colour;
};

// Every array of a page's blocks, over all its frames ([frame][element]), as the page reads them.
struct PageData {
  // The JSON of the run-head element. It gives the layout of the arrays as well as the names, so
  // nothing in the blocks can be read before it.
  json head;
  int frames = 0;
  std::map<std::string, std::vector<unsigned char>> bytes;         // by array, its elements' bytes
  std::map<std::string, int> size;                                 // by array, bytes an element
  std::vector<std::vector<std::uint32_t>> stampId, stampBehavior;  // by frame
  std::vector<std::vector<float>> stampX, stampY;
  std::vector<std::vector<json>> extras;
  // By frame, pairs of an agent's index and the position that replaces its added-up one. The
  // position has two coordinates on a flat page and three otherwise.
  std::vector<std::vector<std::pair<std::uint32_t, std::vector<float>>>> fixes;
  // Counts cores only; a core and the calls after it make one block.
  int blocks = 0;

  // Copies the value out because the bytes carry no alignment for T. The index counts elements of
  // T, not bytes, so T must have the size the head gives for that array. An unknown name throws,
  // while an index past the end is not checked.
  template <typename T>
  T At(const std::string& name, std::size_t index) const {
    T v;
    std::memcpy(&v, bytes.at(name).data() + index * sizeof(T), sizeof(T));
    return v;
  }
  bool Has(const std::string& name) const { return bytes.count(name) != 0; }
  // Element k of frame f in an array with per elements a frame. With 6 series, series 3 at frame
  // index 2 is element 2 * 6 + 3 = 15. The frame is counted from the page's first one, not from
  // the scene's frame 0.
  float F(const std::string& name, int f, std::size_t per, std::size_t k) const {
    return At<float>(name, static_cast<std::size_t>(f) * per + k);
  }
  std::size_t Agents() const { return head["agents"].size(); }
  // A slot is one behavior of one agent, numbered agent by agent in the head's order. Agents with
  // 1, 1, 1, 1 and 2 behaviors make 6 slots, the last agent having slots 4 and 5. Arrays about
  // steering calls hold this many elements a frame.
  std::size_t Slots() const {
    std::size_t n = 0;
    for (const json& a : head["agents"]) n += a["behaviors"].size();
    return n;
  }
  // Positions added up from the velocities, as the page adds them; with the fixes given.
  std::vector<float> Positions(int axis) const {
    const std::size_t A = Agents();
    std::vector<float> p(static_cast<std::size_t>(frames) * A);
    // Axis 0, 1 or 2 picks vx, vy or vz. Axis 2 needs a page that has vz and whose fixes carry a
    // third coordinate.
    const std::string v = std::string("v") + "xyz"[axis];
    for (int f = 0; f < frames; ++f) {
      for (std::size_t i = 0; i < A; ++i) {
        const json& at = head["agents"][i]["at"];
        // The first frame takes the head's starting position, with 0 for a coordinate it leaves
        // out; its velocity is not added. Each later frame adds its own velocity to the frame
        // before. The sums are made in float and in frame order, since another order or precision
        // could round to other bits.
        p[f * A + i] = f == 0 ? (axis < static_cast<int>(at.size()) ? at[axis].get<float>() : 0.0f)
                              : p[(f - 1) * A + i] + F(v, f, A, i);
      }
      // Fixes go in before the next frame is added up, so that a corrected position carries on
      // into all later frames instead of changing just this one.
      for (const auto& [agent, xyz] : fixes[f]) p[f * A + agent] = xyz[axis];
    }
    return p;
  }
  // What the page draws as helpers at frame f.
  std::vector<Helper> HelpersAt(int f) const {
    std::vector<Helper> out;
    const std::size_t A = Agents(), C = Slots();
    const std::vector<float> px = Positions(0), py = Positions(1);
    std::size_t slot = 0;
    for (std::size_t i = 0; i < A; ++i) {
      // The last frame is included: an agent deleted at frame 60 has 59 as its last and draws
      // nothing from 60 on.
      const bool alive = head["start"].get<int>() + f <= head["agents"][i]["last"].get<int>();
      // The slot moves on in the loop header together with k, so the continue below cannot leave
      // the later agents reading each other's calls.
      for (std::size_t k = 0; k < head["agents"][i]["behaviors"].size(); ++k, ++slot) {
        const std::size_t at = f * C + slot;
        const int res = At<std::uint8_t>("res", at), pattern = At<std::uint8_t>("draw", at);
        // A result of 255 means there was no call at this frame, and a pattern of 255 means there
        // is no entry of the head's patterns to look up.
        if (!alive || res == 255 || pattern == 255) continue;
        // A pattern holds what repeats from call to call, the kinds, colours and radii, while the
        // places come from the call itself. A sphere stands at the call's goal; a vector runs from
        // the agent's position to that position plus the force.
        for (const json& d : head["patterns"][pattern]) {
          Helper h;
          h.kind = d["kind"] == "sphere" ? "sphere" : "vector";
          h.agent = static_cast<int>(i);
          h.colour = d["colour"].get<std::vector<float>>();
          if (h.kind == "sphere") {
            h.xy = {At<float>("gx", at), At<float>("gy", at)};
            h.radius = d["radius"];
          } else {
            const float x = px[f * A + i], y = py[f * A + i];
            h.xy = {x, y, x + At<float>("fx", at), y + At<float>("fy", at)};
          }
          out.push_back(h);
        }
      }
    }
    // Extras are helpers recorded with their own coordinates, colour and radius, so nothing is
    // looked up for them but the kind and the agent.
    for (const json& e : extras[f]) {
      Helper h;
      h.kind = e["kind"] == head["sphereKind"] ? "sphere" : "vector";
      std::size_t s = e["slot"], agent = 0, first = 0;
      // Finds the agent whose range of slots holds s. With 1, 1, 1, 1 and 2 behaviors, slot 5
      // passes four agents, first becomes 4, and 4 + 2 <= 5 is false, so it is agent 4. The loop
      // has no bound of its own: s must be below Slots().
      while (first + head["agents"][agent]["behaviors"].size() <= s)
        first += head["agents"][agent++]["behaviors"].size();
      h.agent = static_cast<int>(agent);
      h.xy = h.kind == "sphere" ? std::vector<float>{e["ax"], e["ay"]}
                                : std::vector<float>{e["ax"], e["ay"], e["bx"], e["by"]};
      h.radius = e["radius"];
      h.colour = {e["r"], e["g"], e["b"]};
      out.push_back(h);
    }
    // A stamp is a drawing kept once in the head and placed by each frame that uses it. Its points
    // are multiples of step around the stamp's place, listed as x, y, x, y, so a point is the
    // place plus step times the number.
    for (std::size_t u = 0; u < stampId[f].size(); ++u) {
      const json& stamp = head["stamps"][stampId[f][u]];
      const double step = stamp["step"];
      for (const json& stroke : stamp["strokes"]) {
        Helper h;
        h.kind = "stroke";
        h.colour = stroke["colour"].get<std::vector<float>>();
        const auto xy = stroke["xy"].get<std::vector<double>>();
        for (std::size_t j = 0; j < xy.size(); j += 2) {
          h.xy.push_back(static_cast<float>(stampX[f][u] + step * xy[j]));
          h.xy.push_back(static_cast<float>(stampY[f][u] + step * xy[j + 1]));
        }
        h.radius = static_cast<float>(step);  // how far a point may lie from where it was drawn
        out.push_back(h);
      }
    }
    return out;
  }
};

// Elements out of their planes.
std::vector<unsigned char> Unplane(const std::string& raw, std::size_t& at, std::size_t n,
                                   int size) {
  // Byte b of every element is stored together, one plane after another. For two elements of 4
  // bytes, element 0 is made of bytes 0, 2, 4, 6 and element 1 of bytes 1, 3, 5, 7.
  std::vector<unsigned char> out(n * size);
  for (int b = 0; b < size; ++b)
    for (std::size_t k = 0; k < n; ++k)
      out[k * size + b] = static_cast<unsigned char>(raw[at + b * n + k]);
  // The position moves past what was read, here n * size bytes, so a run of calls must follow the
  // order in which the block was laid out.
  at += n * size;
  return out;
}

// Joins all blocks into arrays over the whole run and checks the page's structure on the way. The
// head comes first, then each core and its calls. Most mismatches are reported through EXPECT and
// reading goes on, so one broken block can cause several failures after it.
PageData ReadPage(const std::string& html) {
  PageData p;
  p.head = json::parse(ScriptText(html, "run-head"));
  p.frames = p.head["frames"];
  // The per-frame lists get their full length before any block is read, because blocks write at f0
  // + f directly, and a frame with no stamps, extras or fixes must still have an empty list.
  p.stampId.resize(p.frames);
  p.stampBehavior.resize(p.frames);
  p.stampX.resize(p.frames);
  p.stampY.resize(p.frames);
  p.extras.resize(p.frames);
  p.fixes.resize(p.frames);
  for (const char* list : {"fields", "callFields"})
    for (const json& f : p.head[list]) {
      // Looking the name up creates its empty array. Has therefore answers for each field the head
      // lists, whatever the blocks hold, and the blocks below only append.
      p.bytes[f[0]];
      p.size[f[0]] = f[1];
    }
  // Each block's core, then its calls, each an element followed by the call that hands it over.
  const std::string open = "<script type=\"application/octet-stream\" data-";
  // The frame index the next core must start at. A core with f0 = 0 and n = 100 moves it to 100,
  // so a gap, an overlap or a swapped block shows at the following core, and a missing end shows
  // against the frame count after the loop.
  int next = 0;
  bool callsNext = false;
  for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    const bool calls = html.compare(at + open.size(), 6, "calls=") == 0;
    EXPECT_EQ(calls, callsNext) << "a block's core, then its calls";
    callsNext = !calls;
    // The attribute's value is a list of numbers: first frame, number of frames and unpacked size
    // for both kinds of element, then the counts of stamps and extras for calls, or the count of
    // fixes for a core.
    const size_t numbers = html.find('"', at + open.size()) + 1;
    std::istringstream in(html.substr(numbers, html.find('"', numbers) - numbers));
    std::size_t f0, n, raw, stamps = 0, extras = 0, fixes = 0;
    in >> f0 >> n >> raw;
    if (calls)
      in >> stamps >> extras;
    else
      in >> fixes;
    // Only a core moves next, since the calls after it are about the same frames.
    if (!calls) {
      EXPECT_EQ(static_cast<int>(f0), next) << "blocks in order";
      next = static_cast<int>(f0 + n);
    }
    const size_t begin = html.find('>', numbers) + 1;
    const std::string text = html.substr(begin, html.find("</script>", begin) - begin);
    const std::string call = "</script><script>hostsimBlock()</script>\n";
    // The call must follow its data element directly, with no text between them.
    EXPECT_EQ(html.compare(html.find("</script>", begin), call.size(), call), 0);
    const std::string bytes = Inflate(DecodeBase64(text), raw);
    // One position for the whole block, moved on by each read below. The fields come first and the
    // lists of varying length after them, so none of these reads can be left out or moved.
    std::size_t pos = 0;
    std::vector<std::uint32_t> stampCounts, extraCounts;
    // Each field says its name, the bytes of an element and the elements in a frame. Its part of
    // this block goes at the end of the whole run's array, so element frame * per + k stays right
    // across blocks as long as they come in order.
    for (const json& f : p.head[calls ? "callFields" : "fields"]) {
      const std::string name = f[0];
      const int size = f[1];
      const std::size_t per = f[2];
      const std::vector<unsigned char> e = Unplane(bytes, pos, per * n, size);
      auto& all = p.bytes[name];
      all.insert(all.end(), e.begin(), e.end());
      // These two fields say how many entries of the lists below belong to each frame. The copy
      // takes them to be one four-byte number a frame.
      auto counts = [&](std::vector<std::uint32_t>& c) {
        c.resize(n);
        std::memcpy(c.data(), e.data(), n * 4);
      };
      if (name == "stamps") counts(stampCounts);
      if (name == "extras") counts(extraCounts);
    }
    auto u32 = [&](std::size_t count) {
      std::vector<std::uint32_t> v(count);
      const auto e = Unplane(bytes, pos, count, 4);
      // An empty vector may give a null pointer, which memcpy must not be handed even for zero
      // bytes.
      if (count) std::memcpy(v.data(), e.data(), count * 4);
      return v;
    };
    auto f32 = [&](std::size_t count) {
      std::vector<float> v(count);
      const auto e = Unplane(bytes, pos, count, 4);
      if (count) std::memcpy(v.data(), e.data(), count * 4);
      return v;
    };
    if (calls && p.head["anyStamps"].get<bool>()) {
      // The lists are stored column by column for the whole block: all ids, then all behaviors,
      // then all x, then all y. The declarations are evaluated from left to right, and reordering
      // them would read one column as another.
      const auto id = u32(stamps), behavior = u32(stamps);
      const auto x = f32(stamps), y = f32(stamps);
      // k runs on across the frames while the counts cut the columns up. Counts of 2, 0, 1 give
      // entries 0 and 1 to the first frame, none to the second and entry 2 to the third.
      std::size_t k = 0;
      for (std::size_t f = 0; f < n; ++f)
        for (std::uint32_t c = 0; c < stampCounts[f]; ++c, ++k) {
          p.stampId[f0 + f].push_back(id[k]);
          p.stampBehavior[f0 + f].push_back(behavior[k]);
          p.stampX[f0 + f].push_back(x[k]);
          p.stampY[f0 + f].push_back(y[k]);
        }
    }
    if (calls && p.head["anyExtras"].get<bool>()) {
      // Extras are split over the frames in the same way, from two whole-number columns and eight
      // float ones, the latter in the order in which they are named below.
      const auto slot = u32(extras), kind = u32(extras);
      std::vector<std::vector<float>> cols;
      for (int c = 0; c < 8; ++c) cols.push_back(f32(extras));
      std::size_t k = 0;
      for (std::size_t f = 0; f < n; ++f)
        for (std::uint32_t c = 0; c < extraCounts[f]; ++c, ++k)
          p.extras[f0 + f].push_back({{"slot", slot[k]},
                                      {"kind", kind[k]},
                                      {"ax", cols[0][k]},
                                      {"ay", cols[1][k]},
                                      {"bx", cols[2][k]},
                                      {"by", cols[3][k]},
                                      {"radius", cols[4][k]},
                                      {"r", cols[5][k]},
                                      {"g", cols[6][k]},
                                      {"b", cols[7][k]}});
    }
    if (!calls) {
      const auto fixCounts = u32(n);
      const auto agent = u32(fixes);
      // The calls inside a braced list run from left to right, so x is read before y. As plain
      // function arguments they would have no fixed order. A flat page leaves the z column out
      // altogether.
      std::vector<std::vector<float>> xyz = {f32(fixes), f32(fixes)};
      if (!p.head["flat"].get<bool>()) xyz.push_back(f32(fixes));
      std::size_t k = 0;
      for (std::size_t f = 0; f < n; ++f)
        for (std::uint32_t c = 0; c < fixCounts[f]; ++c, ++k) {
          std::vector<float> v;
          for (const auto& col : xyz) v.push_back(col[k]);
          p.fixes[f0 + f].push_back({agent[k], v});
        }
      ++p.blocks;
    }
    EXPECT_EQ(pos, bytes.size()) << "the block holds what its head says, and nothing more";
  }
  // This catches a last core without calls, which no later element could show.
  EXPECT_FALSE(callsNext) << "every core has its calls";
  EXPECT_EQ(next, p.frames);
  EXPECT_NE(html.find("<script>hostsimBlock(null)</script>"), std::string::npos);
  return p;
}

// What one run wrote, as text. A file the run did not write leaves its member empty, or null for
// the report, and ExpectPageHoldsTheRun takes an empty trace as the sign to leave the steering
// calls out.
struct Written {
  hostsim::RunOutcome outcome;
  std::string html, csv, distancesCsv, trace;
  json report;
};

// Runs the scene through the same entry as a full run and picks the files from the list of paths
// it returns, so files of an earlier run in the same folder are not read. A failed run is reported
// but not stopped here; the reader of the page finds the empty html.
Written RunAndRead(const std::string& file, const std::string& text, const fs::path& dir,
                   bool trace = false) {
  hostsim::RunOptions o;
  o.outDir = dir.string();
  o.pluginFolder = VORN_PLUGIN_DIR;
  o.trace = trace;
  Written w;
  w.outcome = hostsim::RunScene(file, text, o);
  EXPECT_EQ(w.outcome.exitCode, 0) << w.outcome.error;
  auto ends = [](const std::string& p, const std::string& e) {
    return p.size() > e.size() && p.compare(p.size() - e.size(), e.size(), e) == 0;
  };
  for (const std::string& p : w.outcome.written) {
    if (ends(p, ".html")) w.html = ReadFile(p);
    // The longer ending is tried first because it also ends in .csv; otherwise the distances could
    // take the place of the positions.
    if (ends(p, ".distances.csv"))
      w.distancesCsv = ReadFile(p);
    else if (ends(p, ".csv"))
      w.csv = ReadFile(p);
    if (ends(p, ".report.json")) w.report = json::parse(ReadFile(p));
    if (ends(p, ".trace.jsonl")) w.trace = ReadFile(p);
  }
  return w;
}

// Stricter than == for zeros, since 0 and -0 compare equal but differ in their sign bit, and
// looser for NaN, which equals nothing under == but is accepted here against any other NaN.
bool SameFloat(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// The page against the CSV, the distances, the report and (when there) the trace of one run.
void ExpectPageHoldsTheRun(const Written& w) {
  ASSERT_FALSE(w.html.empty());
  EXPECT_EQ(w.html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(w.html.find("</html>"), std::string::npos);
  const PageData page = ReadPage(w.html);
  const json& head = page.head;
  const int start = head["start"], frames = head["frames"];
  const size_t agents = head["agents"].size(), series = head["series"].size();
  EXPECT_EQ(start, w.report["frames"]["start"].get<int>());
  // The report's end is the last frame itself: frames 5 to 95 are 91 frames, and 5 + 91 - 1 = 95.
  EXPECT_EQ(start + frames - 1, w.report["frames"]["end"].get<int>());
  EXPECT_EQ(agents, w.report["agents"].get<size_t>());
  EXPECT_EQ(series, w.report["followers"].size() + w.report["pursuers"].size());

  // Every agent row of the CSV, to the bit: positions added up, velocities and speeds.
  const std::vector<float> px = page.Positions(0), py = page.Positions(1);
  std::map<std::string, size_t> agentIndex;
  for (size_t i = 0; i < agents; ++i) agentIndex[head["agents"][i]["name"]] = i;
  std::istringstream csv(w.csv);
  std::string line;
  std::getline(csv, line);
  int rows = 0;
  while (std::getline(csv, line)) {
    std::vector<std::string> cells;
    std::stringstream cs(line);
    for (std::string c; std::getline(cs, c, ',');) cells.push_back(c);
    // Rows without a velocity are passed over. Empty cells at the very end can leave a row short,
    // because getline gives no cell after a final comma, so the count is tested before the cell.
    if (cells.size() < 9 || cells[5].empty()) continue;
    const int f = std::stoi(cells[0]) - start;
    const size_t i = agentIndex.at(cells[1]);
    EXPECT_TRUE(SameFloat(px[f * agents + i], std::stof(cells[2]))) << line;
    EXPECT_TRUE(SameFloat(py[f * agents + i], std::stof(cells[3]))) << line;
    const float vx = page.F("vx", f, agents, i), vy = page.F("vy", f, agents, i);
    EXPECT_TRUE(SameFloat(vx, std::stof(cells[5]))) << line;
    EXPECT_TRUE(SameFloat(vy, std::stof(cells[6]))) << line;
    const float vz = page.Has("vz") ? page.F("vz", f, agents, i) : 0.0f;
    // Compared exactly, so the speed has to come from the same float arithmetic over all three
    // components. A page without vz counts as having no movement in z.
    EXPECT_EQ(std::sqrt(vx * vx + vy * vy + vz * vz), std::stof(cells[8])) << line;
    ++rows;
  }
  // Without this the loop would also pass when each row had been skipped.
  EXPECT_GT(rows, 0);

  // The distances are those of NAME.distances.csv, row by row.
  auto distance = [&](size_t s, int f) { return page.F("dist", f, series, s); };
  {
    std::map<std::pair<std::string, std::string>, size_t> seriesOf;  // agent, kind
    for (size_t s = 0; s < series; ++s)
      seriesOf[{head["agents"][head["series"][s]["agent"].get<size_t>()]["name"],
                head["series"][s]["kind"]}] = s;
    std::istringstream dc(w.distancesCsv);
    std::getline(dc, line);
    EXPECT_EQ(line, "frame,agent,behavior,kind,distance");
    int compared = 0;
    while (std::getline(dc, line)) {
      std::vector<std::string> cells;
      std::stringstream cs(line);
      for (std::string c; std::getline(cs, c, ',');) cells.push_back(c);
      // A row with nothing measured ends in a comma and so splits into four cells. It has to go
      // before stof, which throws on an empty text.
      if (cells.size() < 5 || cells[4].empty()) continue;
      const auto k = seriesOf.find({cells[1], cells[3]});
      if (k == seriesOf.end()) continue;  // an agent with two series of one kind: skipped here
      EXPECT_EQ(distance(k->second, std::stoi(cells[0]) - start), std::stof(cells[4])) << line;
      ++compared;
    }
    EXPECT_GT(compared, 0);
  }

  // The distances give the report's figures.
  const int settle = w.report["settleFrames"];
  // Followers and pursuers are two lists in the report but one list of series in the page. Each
  // has its own counter, so the series of one kind must keep the report's order while the kinds
  // may mix.
  size_t follower = 0, pursuer = 0;
  for (size_t s = 0; s < series; ++s) {
    const json& sj = head["series"][s];
    const std::string agent = head["agents"][sj["agent"].get<size_t>()]["name"];
    if (sj["kind"] == "place") {
      const json& f = w.report["followers"][follower++];
      SCOPED_TRACE("follower " + agent);
      EXPECT_EQ(f["agent"], agent);
      int samples = 0;
      double sum = 0, max = 0;
      // The settling time is a number of frames from the start, not a frame number. Frames with no
      // place to measure are NaN and count neither as samples nor in the mean.
      for (int k = settle; k < frames; ++k) {
        const float d = distance(s, k);
        if (std::isnan(d)) continue;
        ++samples;
        sum += d;
        max = std::max(max, static_cast<double>(d));
      }
      EXPECT_EQ(samples, f["samples"].get<int>());
      if (samples > 0) {
        EXPECT_DOUBLE_EQ(sum / samples, f["meanDistance"].get<double>());
        EXPECT_DOUBLE_EQ(max, f["maxDistance"].get<double>());
      }
    } else {
      const json& p = w.report["pursuers"][pursuer++];
      SCOPED_TRACE("pursuer " + agent);
      EXPECT_EQ(p["agent"], agent);
      int first = -1;
      double closest = -1;
      // A pursuer is measured from the first frame on, with no settling time. first becomes a
      // frame number: k = 10 in a run from frame 5 gives 15. Both figures start at -1, which
      // stands for the report's null when nothing was measured or no frame came within 1.
      for (int k = 0; k < frames; ++k) {
        const float d = distance(s, k);
        if (std::isnan(d)) continue;
        if (first < 0 && d <= 1.0f) first = start + k;
        if (closest < 0 || d < closest) closest = d;
      }
      EXPECT_EQ(first, p["firstFrameWithin1"].is_null() ? -1 : p["firstFrameWithin1"].get<int>());
      EXPECT_DOUBLE_EQ(closest,
                       p["closestApproach"].is_null() ? -1.0 : p["closestApproach"].get<double>());
    }
  }

  // Every steering call's request as the trace has it: the result, and the fields it marks.
  if (w.trace.empty()) return;
  const std::size_t C = page.Slots();
  // Running sums of the agents' behavior counts: 1, 1, 1, 1, 2 become 0, 1, 2, 3, 4, 6.
  std::vector<std::size_t> firstSlot(agents + 1, 0);
  for (size_t i = 0; i < agents; ++i)
    firstSlot[i + 1] = firstSlot[i] + head["agents"][i]["behaviors"].size();
  std::istringstream trace(w.trace);
  std::map<std::pair<int, size_t>, size_t> callsSeen;  // frame, agent -> calls so far
  int calls = 0;
  auto field = [&](const std::string& name, std::size_t at) {
    return page.Has(name) ? page.At<float>(name, at) : 0.0f;
  };
  while (std::getline(trace, line)) {
    const json t = json::parse(line);
    if (!t.contains("agent")) continue;
    const int f = t["frame"].get<int>() - start;
    if (f < 0 || f >= frames) continue;
    const size_t i = agentIndex.at(t["agent"]);
    // The trace names the agent but not the slot, so the slot is found by counting: an agent's
    // second line in a frame belongs to its second behavior. An agent whose first slot is 4 then
    // gets slot 5. This relies on the trace lines standing in the order of the calls.
    const size_t slot = firstSlot[i] + callsSeen[{f, i}]++;
    const std::size_t at = f * C + slot;
    SCOPED_TRACE(line);
    EXPECT_EQ(page.At<std::uint8_t>("res", at), t["result"].get<int>());
    const json& r = t["request"];
    auto expectPoint = [&](const char* key, const char* x, const char* y, const char* z) {
      if (!r.contains(key)) return;
      const char* names[3] = {x, y, z};
      // JSON has no NaN or infinity, so the trace holds null for such a number and the page only
      // has to hold something not finite. An array the page leaves out counts as 0 throughout.
      for (int c = 0; c < 3; ++c) {
        if (r[key][c].is_null()) {
          EXPECT_FALSE(std::isfinite(field(names[c], at)));
        } else {
          EXPECT_TRUE(SameFloat(field(names[c], at), r[key][c].get<float>())) << key << c;
        }
      }
    };
    expectPoint("force", "fx", "fy", "fz");
    expectPoint("goal", "gx", "gy", "gz");
    if (r.contains("speed")) {
      EXPECT_TRUE(SameFloat(field("sp", at), r["speed"].get<float>()));
      EXPECT_TRUE(SameFloat(field("gs", at), r["goalSpeed"].get<float>()));
    }
    ++calls;
  }
  EXPECT_GT(calls, 0);
}

// The folder goes away after each test, and googletest runs TearDown even when an ASSERT ended the
// test early.
class ViewerPage : public ::testing::Test {
 protected:
  void SetUp() override { dir = FreshTestFolder("viewer"); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// The runs share one folder, which works because each reads back only the paths its own outcome
// lists. The trace is asked for so that the steering calls are compared as well.
TEST_F(ViewerPage, HoldsEveryExampleRunAsItsCsvReportAndTraceGiveIt) {
  for (const auto& e : fs::directory_iterator(fs::path(VORN_SOURCE_DIR) / "examples")) {
    if (e.path().extension() != ".json") continue;
    SCOPED_TRACE(e.path().filename().string());
    ExpectPageHoldsTheRun(RunAndRead(e.path().string(), ReadFile(e.path()), dir, true));
  }
}

// A follower that joins late and one deleted halfway, a pursuer with no target, an agent with
// both behaviors, and a node name that would end a script element.
const char* kGaps = R"({
    "name": "gaps",
    "frames": {"start": 5, "end": 95},
    "nodes": [
      {"name": "lead", "keys": [{"frame": 5}, {"frame": 95, "position": [60, 20, 0]}]},
      {"name": "early", "position": [-4, 4, 0], "agent": {"speedLimit": 2, "accelLimit": 0.2}},
      {"name": "late", "position": [-4, -4, 0], "agent": {"speedLimit": 2, "accelLimit": 0.2}},
      {"name": "<!--<script>gone</script>", "position": [-8, 0, 0], "agent": {"speedLimit": 2, "accelLimit": 0.2}},
      {"name": "idle", "position": [10, 10, 0], "agent": {"speedLimit": 1, "accelLimit": 0.1}},
      {"name": "both", "position": [0, 20, 0], "agent": {"speedLimit": 2, "accelLimit": 0.2}}
    ],
    "behaviors": [{"class": "FormationBehavior", "name": "pack"},
                  {"class": "PursuitBehavior", "name": "nothing"},
                  {"class": "PursuitBehavior", "name": "chase", "params": {"target": "lead"}}],
    "assign": [{"agent": "early", "behavior": "pack"}, {"agent": "late", "behavior": "pack"},
               {"agent": "<!--<script>gone</script>", "behavior": "pack"}, {"agent": "idle", "behavior": "nothing"},
               {"agent": "both", "behavior": "chase"}, {"agent": "both", "behavior": "pack", "weight": 0.5}],
    "actions": [{"frame": 5, "do": "open", "behavior": "pack"},
                {"frame": 5, "do": "pick", "control": 1010, "node": "lead"},
                {"frame": 5, "do": "selectByName", "names": ["early", "<!--<script>gone</script>", "both"]},
                {"frame": 5, "do": "press", "control": 1009},
                {"frame": 40, "do": "selectByName", "names": ["early", "late", "<!--<script>gone</script>", "both"]},
                {"frame": 40, "do": "press", "control": 1009},
                {"frame": 40, "do": "close"},
                {"frame": 60, "do": "delete", "node": "<!--<script>gone</script>"}]
  })";

TEST_F(ViewerPage, HoldsGapsWhereThereIsNothingToMeasure) {
  const Written w = RunAndRead("gaps.json", kGaps, dir, true);
  ExpectPageHoldsTheRun(w);
  const PageData page = ReadPage(w.html);
  const json& head = page.head;
  // The lead is not an agent and takes no index, so the third agent is the one with the awkward
  // name, which the parsed head must give back unchanged.
  EXPECT_EQ(head["agents"][2]["name"], "<!--<script>gone</script>");
  EXPECT_EQ(head["agents"][2]["last"], 59);
  // The raw name must not appear in the page at all: its closing script tag would end the head's
  // element early, and its opening part can make a browser read past the real end.
  EXPECT_EQ(w.html.find("<!--<script>gone"), std::string::npos);
  EXPECT_EQ(w.html.find("gone</script>"), std::string::npos);
  // Series: early, late, gone (place), idle (target), both (target, then place).
  ASSERT_EQ(head["series"].size(), 6u);
  EXPECT_EQ(head["series"][4]["kind"], "target");
  EXPECT_EQ(head["series"][5]["kind"], "place");
  EXPECT_EQ(head["series"][1]["place"], 1);
  const std::size_t C = page.Slots();
  // The numbers are this scene's: frame 5 is index 0, and a frame has 6 series and 4 places, one
  // for each member of the pack. Series 1 at frame 40 is element 35 * 6 + 1 = 211.
  auto d = [&](int s, int frame) { return page.F("dist", frame - 5, 6, s); };
  auto place = [&](int p, int frame) { return page.F("plx", frame - 5, 4, p); };
  // The calls of idle (slot 3) and both's chase (slot 4).
  auto result = [&](int slot, int frame) {
    return page.At<std::uint8_t>("res", (frame - 5) * C + slot);
  };
  EXPECT_FALSE(std::isnan(d(0, 10)));
  EXPECT_TRUE(std::isnan(d(1, 39)) && std::isnan(place(1, 39)));  // late: no place before it
  EXPECT_FALSE(std::isnan(d(1, 40)));
  EXPECT_FALSE(std::isnan(place(1, 40)));
  EXPECT_FALSE(std::isnan(d(2, 59)));
  EXPECT_TRUE(std::isnan(d(2, 60)));  // deleted: no call either
  EXPECT_EQ(result(2, 60), 255);
  for (int f = 5; f <= 95; ++f) {
    EXPECT_TRUE(std::isnan(d(3, f))) << f;  // no target: asks nothing
    EXPECT_EQ(result(3, f), 0) << f;
    EXPECT_FALSE(std::isnan(d(4, f))) << f;
    EXPECT_EQ(result(4, f), STEER_FORCE | STEER_GOAL) << f;  // the pursuer's goal, from its request
  }

  // The time line: the actions where they were done, the deletion, and the warnings of the run
  // at the frames they were given.
  using Texts = std::vector<std::string>;
  // Keyed by frame and kind, with the texts of one key in the head's order. A key that is not
  // there reads as an empty list, so a missing event fails its comparison instead of throwing.
  std::map<std::pair<int, std::string>, Texts> events;
  for (const json& e : head["events"]) events[{e["frame"], e["kind"]}].push_back(e["text"]);
  const Texts picks = {"picked lead (control 1010)",
                       "chose by name early, <!--<script>gone</script>, both (control 1003)"};
  EXPECT_EQ(events[std::make_pair(5, std::string("pick"))], picks);
  const Texts actions = {"pressed control 1009", "closed the panel"};
  EXPECT_EQ(events[std::make_pair(40, std::string("action"))], actions);
  const Texts deletions = {"deleted <!--<script>gone</script>"};
  EXPECT_EQ(events[std::make_pair(60, std::string("deletion"))], deletions);
  std::vector<std::string> warnings;
  // The map goes through the frames in rising order, so the warnings collected here equal the
  // report's only if the report lists them by frame too. Each text also names the frame at which
  // its event stands.
  for (const auto& [at, texts] : events)
    if (at.second == "warning")
      for (const std::string& t : texts) {
        warnings.push_back(t);
        EXPECT_NE(t.find(": frame " + std::to_string(at.first) + ": "), std::string::npos) << t;
      }
  EXPECT_EQ(warnings, w.report["warnings"].get<std::vector<std::string>>());
  EXPECT_EQ(head["warnings"], w.report["warnings"]);
  EXPECT_FALSE(warnings.empty());
}

// The page of a scene run here, with every frame's helpers kept by the simulation too: its
// blocks of about `blockBytes`, encoded on `threads` threads, its records kept in `folder` (in
// memory when empty).
struct RunHere {
  // The whole HTML text, built in memory. The helpers beside it are those of the frames named in
  // helperFrames, so they serve only a run made with everyHelper.
  std::string page;
  std::vector<hostsim::HelperFrame> helpers;
};
RunHere PageOf(const std::string& file, const std::string& text, std::size_t blockBytes,
               int threads = 1, const fs::path& folder = {}, bool everyHelper = false) {
  hostsim::LoadedScene loaded;
  std::string error;
  EXPECT_TRUE(loaded.Load(file, text, error, VORN_PLUGIN_DIR)) << error;
  hostsim::SimOptions so;
  so.startFrame = loaded.Data().startFrame;
  so.endFrame = loaded.Data().endFrame;
  if (everyHelper)
    for (int f = so.startFrame; f <= so.endFrame; ++f) so.helperFrames.push_back(f);
  hostsim::Simulation sim(loaded.Behaviors(), loaded.AgentSetups(), so);
  hostsim::ReportCollector report;
  hostsim::ViewerRecorder viewer(report, blockBytes);
  // The folder is set before the simulation begins, so the records of the whole run go there.
  if (!folder.empty()) {
    EXPECT_TRUE(report.KeepDistancesIn(folder.string(), error)) << error;
    EXPECT_TRUE(viewer.KeepRecordsIn(folder.string(), error)) << error;
  }
  sim.AddObserver(&report);
  sim.AddObserver(&viewer);
  sim.Begin();
  // The actions due at a frame are done before the step from it, and those of the first frame
  // before any step. Since the test comes after the body, a run of a single frame still gets its
  // actions.
  do {
    EXPECT_TRUE(loaded.DoActionsUpTo(sim.Frame(), &sim, error)) << error;
  } while (sim.Step());
  sim.End();
  loaded.ClosePanel();
  std::ostringstream out;
  // The widest possible window, so no frame is cut off.
  viewer.Write(sim, "page", out, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
               threads);
  // Asked only after Write, so that an error kept while the page was being written shows here as
  // well as one from the run.
  EXPECT_EQ(report.Error(), "");
  EXPECT_EQ(viewer.Error(), "");
  return RunHere{out.str(), sim.Helpers()};
}

// The helpers of every frame as the simulation recorded them (every frame a helper frame here):
// what each agent drew in its calls, exactly, and the behaviors' strokes in the top view, to the
// page's step.
TEST_F(ViewerPage, HoldsTheHelpersOfEveryFrameAsTheBehaviorsDrewThem) {
  const fs::path scene = fs::path(VORN_SOURCE_DIR) / "examples" / "demo.json";
  const RunHere run = PageOf(scene.string(), ReadFile(scene), std::size_t{1} << 20, 2, {}, true);
  const PageData page = ReadPage(run.page);
  // Both sides have one entry for each frame of the run, which lets the same index f serve for
  // both below.
  ASSERT_EQ(static_cast<int>(run.helpers.size()), page.frames);
  int spheres = 0, vectors = 0, strokes = 0;
  for (int f = 0; f < page.frames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const hostsim::HelperFrame& h = run.helpers[f];
    std::vector<Helper> drawn = page.HelpersAt(f);
    std::vector<Helper> recorded;
    for (const hostsim::AgentDrawing& d : h.agentDraws) {
      Helper r;
      r.agent = d.agent;
      r.colour = {d.call.colour.x, d.call.colour.y, d.call.colour.z};
      if (d.call.kind == hostsim::AgentCall::kDrawSphere) {
        r.kind = "sphere";
        r.xy = {d.call.a.x, d.call.a.y};
        r.radius = d.call.radius;
      } else {
        r.kind = "vector";
        r.xy = {d.call.a.x, d.call.a.y, d.call.b.x, d.call.b.y};
      }
      recorded.push_back(r);
    }
    for (const hostsim::BehaviorDrawing& bd : h.behaviorDraws) {
      // The transform and colour are a state that each drawing operation may change for the
      // polylines after it. They are declared inside this loop so that nothing carries over from
      // one behavior's drawing to the next.
      Matrix3 tm;
      Point3 colour(1, 1, 1);
      for (const hostsim::DrawOp& op : bd.ops) {
        if (op.kind == hostsim::DrawOp::kSetTransform) tm = op.transform;
        if (op.kind == hostsim::DrawOp::kSetColor && op.colorKind == 0) colour = op.colour;
        if (op.kind != hostsim::DrawOp::kPolyline || op.points.empty()) continue;
        Helper r;
        r.kind = "stroke";
        r.colour = {colour.x, colour.y, colour.z};
        for (const Point3& p : op.points) {
          // The points are recorded in the behavior's own space and become world points through
          // the transform in force at that moment. The top view drops z.
          const Point3 w = p * tm;
          r.xy.push_back(w.x);
          r.xy.push_back(w.y);
        }
        recorded.push_back(r);
      }
    }
    // The same helpers, in the same order within their kind.
    for (const char* kind : {"sphere", "vector", "stroke"}) {
      std::vector<const Helper*> a, b;
      for (const Helper& x : drawn)
        if (x.kind == kind) a.push_back(&x);
      for (const Helper& x : recorded)
        if (x.kind == kind) b.push_back(&x);
      ASSERT_EQ(a.size(), b.size()) << kind;
      for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k]->colour, b[k]->colour) << kind << k;
        ASSERT_EQ(a[k]->xy.size(), b[k]->xy.size()) << kind << k;
        // Stroke points were rounded to whole steps, so each coordinate may be off by up to the
        // step kept in radius. Spheres and vectors were not rounded and must agree to the bit.
        if (std::string(kind) == "stroke") {
          for (size_t j = 0; j < a[k]->xy.size(); ++j)
            EXPECT_NEAR(a[k]->xy[j], b[k]->xy[j], a[k]->radius) << kind << k << " " << j;
          ++strokes;
        } else {
          EXPECT_EQ(a[k]->agent, b[k]->agent);
          EXPECT_EQ(a[k]->radius, b[k]->radius);
          for (size_t j = 0; j < a[k]->xy.size(); ++j)
            EXPECT_TRUE(SameFloat(a[k]->xy[j], b[k]->xy[j])) << kind << k << " " << j;
          ++(std::string(kind) == "sphere" ? spheres : vectors);
        }
      }
    }
  }
  // Empty lists would agree with each other too, so the scene has to draw a fair number of each
  // kind for the comparison to mean anything.
  EXPECT_GT(spheres, 100);
  EXPECT_GT(vectors, 100);
  EXPECT_GT(strokes, 100);
}

// The blocks of many frames or of few read back to the same arrays.
TEST_F(ViewerPage, BlocksOfAnySizeReadBackWhole) {
  const fs::path scene = fs::path(VORN_SOURCE_DIR) / "examples" / "demo.json";
  const std::string text = ReadFile(scene);
  // 48 MiB is enough for the whole run in one block, while 3000 bytes cuts it into more than
  // fifty. ReadPage joins the pieces, so the arrays must come out equal byte for byte.
  const PageData whole = ReadPage(PageOf(scene.string(), text, std::size_t{48} << 20).page),
                 pieces = ReadPage(PageOf(scene.string(), text, 3000).page);
  EXPECT_EQ(whole.blocks, 1);
  EXPECT_GT(pieces.blocks, 50);
  EXPECT_EQ(whole.bytes, pieces.bytes);
  EXPECT_EQ(whole.stampId, pieces.stampId);
  EXPECT_EQ(whole.stampX, pieces.stampX);
}

// Every node a behavior follows is named with each of its roles once, in the page and (for the
// nodes the run does not move) in the picture: a node two pursuits chase (one's name the start
// of the other's), an agent that is a target itself, a formation's leader.
TEST_F(ViewerPage, NamesEveryRoleOfTheNodesFollowed) {
  // The chase named second is the start of the first one's name, so a search for its text among
  // the roles already given would find it wrongly and drop the second role. The pup follows but is
  // not followed, so it must have no role.
  const char* text = R"({
    "name": "roles",
    "frames": {"start": 0, "end": 30},
    "nodes": [
      {"name": "hare", "keys": [{"frame": 0}, {"frame": 30, "position": [30, 0, 0]}]},
      {"name": "fox", "position": [-5, 0, 0], "agent": {"speedLimit": 1, "accelLimit": 0.1}},
      {"name": "hound", "position": [-9, 0, 0], "agent": {"speedLimit": 1, "accelLimit": 0.1}},
      {"name": "pup", "position": [-9, 3, 0], "agent": {"speedLimit": 1, "accelLimit": 0.1}}
    ],
    "behaviors": [{"class": "PursuitBehavior", "name": "chaseB", "params": {"target": "hare"}},
                  {"class": "PursuitBehavior", "name": "chase", "params": {"target": "hare"}},
                  {"class": "PursuitBehavior", "name": "hunt", "params": {"target": "fox"}},
                  {"class": "FormationBehavior", "name": "pack"}],
    "assign": [{"agent": "fox", "behavior": "chaseB"}, {"agent": "fox", "behavior": "chase"},
               {"agent": "hound", "behavior": "hunt"}, {"agent": "pup", "behavior": "pack"}],
    "actions": [{"frame": 0, "do": "open", "behavior": "pack"},
                {"frame": 0, "do": "pick", "control": 1010, "node": "hound"},
                {"frame": 0, "do": "close"}]
  })";
  const Written w = RunAndRead("roles.json", text, dir);
  const json head = json::parse(ScriptText(w.html, "run-head"));
  std::map<std::string, std::string> roles;
  // A followed node is either an agent or one the run does not move, and the head keeps these in
  // separate lists. Comparing the whole map also shows that no other node was given a role.
  for (const char* list : {"agents", "nodes"})
    for (const json& n : head[list])
      if (n.contains("role")) roles[n["name"]] = n["role"];
  const std::map<std::string, std::string> expected = {
      {"hare", "target of chaseB, target of chase"},
      {"fox", "target of hunt"},
      {"hound", "leader of pack"}};
  EXPECT_EQ(roles, expected);
  // The picture names the roles of the nodes the run does not move.
  EXPECT_NE(ReadFile(dir / "roles.svg").find(expected.at("hare")), std::string::npos);
}

// A crowd whose frames run to many blocks: the page is the same byte for byte whatever the
// threads that encode it and wherever the records waited.
TEST_F(ViewerPage, IsTheSameWhateverItsThreadsAndWhereItsRecordsWaited) {
  std::string nodes = R"({"name": "target", "keys": [{"frame": 0, "position": [-50, 0, 0]},
                          {"frame": 400, "position": [300, 100, 0]}]})";
  std::string assign;
  // The agents stand in a grid of 12 columns and 10 rows, 4 units apart: agent 25 is at x = 25 %
  // 12 * 4 = 4 and y = 25 / 12 * 4 = 8.
  for (int i = 0; i < 120; ++i) {
    const std::string name = "p" + std::to_string(i);
    nodes += ", {\"name\": \"" + name + "\", \"position\": [" + std::to_string(i % 12 * 4) + ", " +
             std::to_string(i / 12 * 4) +
             R"(, 0], "agent": {"speedLimit": 1.5, "accelLimit": 0.1}})";
    assign += std::string(i ? ", " : "") + "{\"agent\": \"" + name + "\", \"behavior\": \"chase\"}";
  }
  const std::string text = R"({"name": "crowd", "frames": {"start": 0, "end": 400}, "nodes": [)" +
                           nodes +
                           R"(], "behaviors": [{"class": "PursuitBehavior", "name": "chase",
                           "params": {"target": "target"}}], "assign": [)" +
                           assign + "]}";
  // Once with blocks of up to about 48 MiB and once with small ones of about 100000 bytes, where
  // several threads have many blocks to put back in order.
  for (const std::size_t blockBytes : {std::size_t{48} << 20, std::size_t{100000}}) {
    SCOPED_TRACE(blockBytes);
    const std::string plain = PageOf("crowd.json", text, blockBytes).page;
    EXPECT_EQ(PageOf("crowd.json", text, blockBytes, 4).page, plain);
    EXPECT_EQ(PageOf("crowd.json", text, blockBytes, 3, dir).page, plain);
  }
  // The records that waited in the folder leave no file name behind once the run is over.
  EXPECT_TRUE(fs::is_empty(dir));
}

// With --write-frames the page holds those frames only: the same arrays as the whole run's,
// cut to them, its positions starting where the whole run's stood.
TEST_F(ViewerPage, HoldsOnlyTheFramesShown) {
  const fs::path scene = fs::path(VORN_SOURCE_DIR) / "examples" / "demo.json";
  // The two runs get folders of their own, as they write files of the same names.
  const Written whole = RunAndRead(scene.string(), ReadFile(scene), dir / "whole");
  hostsim::RunOptions o;
  o.outDir = (dir / "window").string();
  o.pluginFolder = VORN_PLUGIN_DIR;
  o.window = true;
  // Both ends belong to the window, so 100 to 149 are 50 frames.
  o.windowFirst = 100;
  o.windowLast = 149;
  const hostsim::RunOutcome r = hostsim::RunScene(scene.string(), ReadFile(scene), o);
  ASSERT_EQ(r.exitCode, 0) << r.error;
  const PageData part = ReadPage(ReadFile(dir / "window" / "demo.html"));
  const PageData all = ReadPage(whole.html);
  EXPECT_EQ(part.head["start"], 100);
  EXPECT_EQ(part.head["frames"], 50);
  for (const auto& [name, bytes] : part.bytes) {
    SCOPED_TRACE(name);
    // The bytes of one frame, different for each array. The whole run has 301 frames from frame 0,
    // so the window's part begins 100 frames in. The size is asserted first because std::equal
    // with three iterators does not check the end of the second range.
    const std::size_t frame = bytes.size() / 50;
    ASSERT_EQ(all.bytes.at(name).size(), frame * 301);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.bytes.at(name).begin() + 100 * frame));
  }
  for (int axis = 0; axis < 2; ++axis) {
    // The window's sums start from its own head's position, not from the scene's. They match only
    // if that is exactly where the whole run stood at frame 100, since a difference there would
    // carry through all 50 frames.
    const auto p = part.Positions(axis), q = all.Positions(axis);
    const std::size_t A = part.Agents();
    EXPECT_TRUE(std::equal(p.begin(), p.end(), q.begin() + 100 * A));
  }
}

// Lengths from 0 to 6 cover each kind of padding twice over. The case with a zero byte gives its
// length explicitly, as a plain C string would end there; its bytes 0, 255, 16 split into 0, 15,
// 60, 16, which is "AP8Q".
TEST(ViewerEncoding, Base64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\x10", 3), "AP8Q"},
  };
  for (const auto& [bytes, text] : cases) {
    std::string out;
    hostsim::AppendBase64(out, bytes.data(), bytes.size());
    EXPECT_EQ(out, text);
  }
  // Longer than one piece written at a time, of a length that leaves one byte over.
  std::string big(3 * 300000 + 1, '\0');
  // i * 7 alone repeats every 256 bytes, so a piece lost or written twice could go unseen. The
  // second term shifts the pattern by one every 512 bytes.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
  std::string out;
  hostsim::AppendBase64(out, big.data(), big.size());
  // Each started group of three bytes takes four characters: 900001 bytes make 300001 groups and
  // 1200004 characters.
  EXPECT_EQ(out.size(), (big.size() + 2) / 3 * 4);
  EXPECT_EQ(DecodeBase64(out), big);
}

TEST(ViewerEncoding, DeflateReadsBack) {
  // Nothing at all must still give a valid stream, and so must a single byte. The third size is
  // large enough to show that the data really shrinks.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{100000}}) {
    std::string bytes(n, '\0');
    // Six bytes of every seven are zero, which makes the large case easy to pack. The size is
    // checked for that case alone, since a stream for no bytes or one cannot be smaller than half
    // of them.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 7 == 0 ? i * 31 : 0);
    std::string packed;
    hostsim::AppendDeflated(packed, bytes.data(), bytes.size());
    EXPECT_EQ(Inflate(packed, n), bytes);
    if (n == 100000) {
      EXPECT_LT(packed.size(), n / 2);
    }
  }
}

}  // namespace
