// The viewer page of a run: its head, its blocks of frames, and the page around them.
#include "hostsim/output/viewer.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "hostsim/output/frame_blocks.h"
#include "hostsim/output/memory_use.h"
#include "hostsim/sim/known_behaviors.h"
#include "json_text.h"
#include "viewer_page.h"
#include "viewer_records.h"

namespace hostsim {

static_assert(std::endian::native == std::endian::little,
              "the page reads its arrays as little-endian");

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void Encode3(const unsigned char* s, char* d) {
  d[0] = kBase64[s[0] >> 2];
  d[1] = kBase64[((s[0] & 3) << 4) | (s[1] >> 4)];
  d[2] = kBase64[((s[1] & 15) << 2) | (s[2] >> 6)];
  d[3] = kBase64[s[2] & 63];
}

// A JSON text that may stand inside a script element: no '<' at all, so that nothing in it can
// end the element or change how the browser reads it ("</script>", "<!--"). A '<' only occurs
// inside JSON strings, where \u003c means the same.
std::string ScriptSafe(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (const char c : json) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

// Writes the template up to `marker` and moves past it.
void Until(std::ostream& out, std::string_view page, size_t& at, std::string_view marker) {
  const size_t m = page.find(marker, at);
  const size_t end = m == std::string_view::npos ? page.size() : m;
  out.write(page.data() + at, static_cast<std::streamsize>(end - at));
  at = m == std::string_view::npos ? page.size() : m + marker.size();
}

bool Plain(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What the phases of one page share: the run, the frames shown and what the recorder kept.
struct PageRun {
  PageRun(const Simulation& sim, const ReportCollector& report, const ViewerRecords* records,
          const std::vector<DistanceSeries>& series, int first, int last)
      : sim(sim), report(report), records(records), series(series), agents(sim.AgentCount()) {
    // The frames shown: those asked for, within the frames stepped and recorded here.
    const int recorded = records ? static_cast<int>(records->Frames()) : 0;
    const int stepped = std::min(sim.StepsDone(), recorded);
    start = std::max(first, sim.StartFrame());
    skip = start - sim.StartFrame();
    const int end = std::min(last, sim.StartFrame() + stepped - 1);
    frames = std::max(end - start + 1, 0);
    lastOfAgent.assign(agents, start + frames - 1);
    for (const NodeTrack& t : sim.Tracks())
      if (t.agent >= 0) lastOfAgent[t.agent] = std::min(t.lastFrame, start + frames - 1);
    // Whether any agent leaves the ground plane: only then does the page carry heights.
    for (int i = 0; i < agents && flat; ++i)
      for (int f = start; f <= lastOfAgent[i] && flat; ++f)
        flat = sim.AgentPosition(i, f).z == 0.0f && sim.AgentVelocity(i, f).z == 0.0f;
  }

  const Simulation& sim;
  const ReportCollector& report;
  const ViewerRecords* records;  // null when the run recorded nothing
  const std::vector<DistanceSeries>& series;
  int agents;
  int start = 0;                 // the first frame shown
  int skip = 0;                  // frames recorded before it: into the records
  int frames = 0;                // frames shown, >= 0
  std::vector<int> lastOfAgent;  // each agent's last frame shown
  bool flat = true;              // no agent off z = 0 at any frame shown
};

// A float as the shortest decimal that reads back as it: JSON's numbers are doubles, which would
// otherwise carry the float's binary tail ("0.800000011920929" for 0.8).
double Short(float v) {
  if (!std::isfinite(v)) return 0.0;
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // Read back as the locale-free to_chars wrote it, whatever locale a plug-in left set.
  double d = 0.0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

nlohmann::ordered_json Rgb(const Point3& c) { return {Short(c.x), Short(c.y), Short(c.z)}; }

// An array of the page's blocks: elements of `size` bytes, `per` a frame; in the block's core
// (what the view needs: velocities, nodes, distances, places) or its calls (the requests and
// what they drew), which the page takes once it has read the whole page.
struct BlockField {
  std::string name;
  int size;
  std::size_t per;
  std::function<void(int f, unsigned char* out)> fill;  // frame f's elements
  bool calls = false;
};

// The head's tree with its two arrays of one entry an agent given as text: a crowd's entries as
// a tree would take about 1.7 KB an agent, as text a tenth of that. The tree holds null where
// they go.
struct PageHeadParts {
  nlohmann::ordered_json head;
  std::string agents, series;  // compact JSON arrays
};

// Appends `v`, compact, as the next element of the JSON array text `array` ("[" to begin).
void AppendElement(std::string& array, const nlohmann::ordered_json& v) {
  array += array.size() > 1 ? "," : "";
  array += v.dump();
}

// The head as the page reads it: the tree's compact text with the arrays put in their places.
std::string PageHeadText(PageHeadParts& parts) {
  return PutFieldTexts(parts.head.dump(), "\"", "\":",
                       {{"agents", std::move(parts.agents)}, {"series", std::move(parts.series)}});
}

// What the page is told in words. `roleOf` gives a node's roles by its name, empty for none.
template <typename RoleOfName>
PageHeadParts PageHead(const PageRun& run, const std::string& title, const RoleOfName& roleOf,
                       const std::vector<RunEvent>& events, const std::vector<BlockField>& fields) {
  const Simulation& sim = run.sim;
  const int start = run.start, frames = run.frames, agents = run.agents;
  PageHeadParts parts;
  nlohmann::ordered_json& head = parts.head;
  head["scene"] = title;
  head["start"] = start;
  head["frames"] = frames;
  head["flat"] = run.flat;
  nlohmann::ordered_json jb = nlohmann::ordered_json::array();
  // With what the page calls each class and the base hue of its colours, from its row.
  for (const SimBehavior& b : sim.Behaviors()) {
    const KnownBehavior* known = FindKnownBehavior(b.className);
    jb.push_back({{"name", b.name},
                  {"class", b.className},
                  {"kind", BehaviorKindName(b.className)},
                  {"hue", known ? known->pageHue : kOtherPageHue}});
  }
  head["behaviors"] = std::move(jb);
  std::string& ja = parts.agents;
  ja = "[";
  for (int i = 0; i < agents; ++i) {
    nlohmann::ordered_json a;
    a["name"] = sim.AgentName(i);
    nlohmann::ordered_json uses = nlohmann::ordered_json::array(),
                           weights = nlohmann::ordered_json::array();
    for (const SimAssignment& s : sim.AgentBehaviors(i)) {
      uses.push_back(s.behavior);
      weights.push_back(Short(s.weight));
    }
    a["behaviors"] = std::move(uses);
    a["weights"] = std::move(weights);
    a["speedLimit"] = Short(sim.SpeedLimit(i));
    a["accelLimit"] = Short(sim.AccelLimit(i));
    a["last"] = run.lastOfAgent[i];
    // Where it stands and faces at the first frame shown; the page adds up the rest.
    if (frames > 0) {
      const Point3 p = sim.AgentPosition(i, start), x = sim.AgentForward(i, start);
      a["at"] = run.flat ? nlohmann::ordered_json{Short(p.x), Short(p.y)}
                         : nlohmann::ordered_json{Short(p.x), Short(p.y), Short(p.z)};
      a["heading"] = std::atan2(static_cast<double>(x.y), static_cast<double>(x.x));
    }
    const std::string role = roleOf(sim.AgentName(i));
    if (!role.empty()) a["role"] = role;
    AppendElement(ja, a);
  }
  ja += "]";
  head["agents"] = nullptr;
  nlohmann::ordered_json jn = nlohmann::ordered_json::array();
  for (int k : sim.PlainTracks()) {
    const NodeTrack& t = sim.Tracks()[k];
    nlohmann::ordered_json n;
    n["name"] = t.name;
    n["last"] = std::min(t.lastFrame, start + frames - 1);
    const std::string role = roleOf(t.name);
    if (!role.empty()) n["role"] = role;
    jn.push_back(std::move(n));
  }
  head["nodes"] = std::move(jn);
  std::string& js = parts.series;
  js = "[";
  const ViewerRecords* rec = run.records;
  for (std::size_t s = 0; s < run.series.size(); ++s) {
    const DistanceSeries& d = run.series[s];
    nlohmann::ordered_json j = {{"agent", d.agent},
                                {"behavior", d.behavior},
                                {"kind", d.kind == DistanceSeries::kPlace ? "place" : "target"}};
    if (rec && rec->PlaceOfSeries()[s] >= 0) j["place"] = rec->PlaceOfSeries()[s];
    AppendElement(js, j);
  }
  js += "]";
  head["series"] = nullptr;

  // The helpers as the page redraws them: what each call drew from its request, and the
  // behaviors' shapes.
  nlohmann::ordered_json jp = nlohmann::ordered_json::array();
  nlohmann::ordered_json jst = nlohmann::ordered_json::array();
  if (rec) {
    for (const DrawPattern& p : rec->Patterns()) {
      nlohmann::ordered_json draws = nlohmann::ordered_json::array();
      for (const PatternDraw& d : p) {
        if (d.kind == PatternDraw::kSphereAtGoal)
          draws.push_back(
              {{"kind", "sphere"}, {"radius", Short(d.radius)}, {"colour", Rgb(d.colour)}});
        else
          draws.push_back({{"kind", "force"}, {"colour", Rgb(d.colour)}});
      }
      jp.push_back(std::move(draws));
    }
    // Each stamp's offsets in whole steps of a 4096th of its size or finer (`step`), which is
    // finer than the view ever shows them.
    for (const Stamp& st : rec->Stamps()) {
      float extent = 0;
      for (const Stroke& s : st)
        for (float v : s.xy)
          if (std::isfinite(v)) extent = std::max(extent, std::fabs(v));
      const double step = extent > 0 ? std::exp2(std::floor(std::log2(extent)) - 12) : 1.0;
      nlohmann::ordered_json strokes = nlohmann::ordered_json::array();
      for (const Stroke& s : st) {
        nlohmann::ordered_json xy = nlohmann::ordered_json::array();
        for (float v : s.xy) xy.push_back(std::isfinite(v) ? std::llround(v / step) : 0);
        strokes.push_back({{"colour", Rgb(s.colour)}, {"closed", s.closed}, {"xy", std::move(xy)}});
      }
      jst.push_back({{"step", step}, {"strokes", std::move(strokes)}});
    }
    if (rec->HelpersUntil() < start + frames - 1) head["helpersUntil"] = rec->HelpersUntil();
  }
  head["patterns"] = std::move(jp);
  head["stamps"] = std::move(jst);

  nlohmann::ordered_json je = nlohmann::ordered_json::array(), jw = nlohmann::ordered_json::array();
  for (const RunEvent& e : events) {
    if (e.kind == "warning") jw.push_back(e.text);
    // Marks inside the frames shown; what was done before them is done at the first.
    const int at = std::max(e.frame, start);
    if (at > start + frames - 1) continue;
    je.push_back({{"frame", at}, {"kind", e.kind}, {"text", e.text}});
  }
  head["events"] = std::move(je);
  head["warnings"] = std::move(jw);
  // The blocks' arrays, in their order: those of every frame, then the records that vary in
  // number (stamps, extra draws, positions set), as their counts say.
  nlohmann::ordered_json jf = nlohmann::ordered_json::array(), jc = nlohmann::ordered_json::array();
  for (const BlockField& f : fields) (f.calls ? jc : jf).push_back({f.name, f.size, f.per});
  head["fields"] = std::move(jf);
  head["callFields"] = std::move(jc);
  head["anyStamps"] = rec && rec->AnyStamps();
  head["anyExtras"] = rec && rec->AnyExtras();
  head["sphereKind"] = static_cast<int>(AgentCall::kDrawSphere);
  // Where the run went, for the view to fit: every agent and node at every frame shown.
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  auto add = [&](const Point3& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    x0 = std::min<double>(x0, p.x);
    x1 = std::max<double>(x1, p.x);
    y0 = std::min<double>(y0, p.y);
    y1 = std::max<double>(y1, p.y);
  };
  for (int i = 0; i < agents; ++i)
    for (int f = start; f <= run.lastOfAgent[i]; ++f) add(sim.AgentPosition(i, f));
  for (int k : sim.PlainTracks()) {
    const NodeTrack& t = sim.Tracks()[k];
    for (int f = start; f <= std::min(t.lastFrame, start + frames - 1); ++f)
      add(sim.TrackPosition(t, f));
  }
  if (x0 <= x1) head["bounds"] = {x0, y0, x1, y1};
  return parts;
}

// ---------------------------------------------------------------- the blocks

template <typename T>
void PutAt(unsigned char* out, std::size_t k, T v) {
  std::memcpy(out + k * sizeof(T), &v, sizeof(T));
}

// The fixed arrays of a block, frame after frame (f: the frame's index from the first shown).
std::vector<BlockField> FrameFields(const PageRun& run) {
  const Simulation& sim = run.sim;
  const ViewerRecords* rec = run.records;
  const std::size_t A = static_cast<std::size_t>(run.agents);
  std::vector<BlockField> fields;
  for (int axis = 0; axis < (run.flat ? 2 : 3); ++axis)
    fields.push_back(
        {std::string("v") + "xyz"[axis], 4, A, [&run, axis](int f, unsigned char* out) {
           for (int i = 0; i < run.agents; ++i)
             PutAt(out, i, run.sim.AgentVelocity(i, run.start + f)[axis]);
         }});
  const std::vector<int>& plain = sim.PlainTracks();
  for (int axis = 0; axis < 2; ++axis)
    fields.push_back({std::string("n") + "xy"[axis], 4, plain.size(),
                      [&run, &plain, axis](int f, unsigned char* out) {
                        for (std::size_t k = 0; k < plain.size(); ++k) {
                          const NodeTrack& t = run.sim.Tracks()[plain[k]];
                          const int frame = run.start + f;
                          const Point3 p =
                              frame <= t.lastFrame ? run.sim.TrackPosition(t, frame) : Point3();
                          PutAt(out, k, p[axis]);
                        }
                      }});
  fields.push_back({"dist", 4, run.series.size(), [&run](int f, unsigned char* out) {
                      const int frame = run.start + f, n = static_cast<int>(run.series.size());
                      if (frame <= run.report.LastMeasured() &&
                          run.report.ReadDistances(frame, 0, n, reinterpret_cast<float*>(out)))
                        return;
                      for (int s = 0; s < n; ++s)
                        PutAt(out, s, std::numeric_limits<float>::quiet_NaN());
                    }});
  if (!rec) return fields;
  const std::size_t C = static_cast<std::size_t>(rec->Slots());
  const std::size_t P = static_cast<std::size_t>(rec->Places());
  auto record = [&run, rec](std::size_t offset, std::size_t bytes) {
    return [&run, rec, offset, bytes](int f, unsigned char* out) {
      rec->ReadCalls(static_cast<std::size_t>(run.skip + f), offset, bytes, out);
    };
  };
  fields.push_back({"plx", 4, P, record(rec->PlacesAt(0), P * 4)});
  fields.push_back({"ply", 4, P, record(rec->PlacesAt(1), P * 4)});
  fields.push_back({"res", 1, C, record(rec->ResultsAt(), C), true});
  fields.push_back({"draw", 1, C, record(rec->PatternsAt(), C), true});
  const char* names[kCallFields] = {"fx", "fy", "fz", "gx", "gy", "gz", "sp", "gs"};
  for (int k = 0; k < kCallFields; ++k) {
    if ((k == kFz && !rec->AnyForceZ()) || (k == kGz && !rec->AnyGoalZ()) ||
        ((k == kSpeed || k == kGoalSpeed) && !rec->AnySpeed()))
      continue;
    fields.push_back({names[k], 4, C, record(rec->FieldAt(k), C * 4), true});
  }
  auto count = [&run](std::function<std::size_t(std::size_t)> upTo) {
    return [&run, upTo](int f, unsigned char* out) {
      const std::size_t at = static_cast<std::size_t>(run.skip + f);
      PutAt(out, 0, static_cast<std::uint32_t>(upTo(at + 1) - upTo(at)));
    };
  };
  if (rec->AnyStamps())
    fields.push_back(
        {"stamps", 4, 1, count([rec](std::size_t f) { return rec->StampsFrom(f); }), true});
  if (rec->AnyExtras())
    fields.push_back(
        {"extras", 4, 1, count([rec](std::size_t f) { return rec->ExtrasFrom(f); }), true});
  return fields;
}

// Positions the page cannot add up from the velocities (an agent whose record stopped, or was
// set): frame f's, by agent.
struct Fix {
  std::uint32_t agent;
  float x, y, z;
};
std::vector<Fix> FixesAt(const PageRun& run, int f) {
  std::vector<Fix> fixes;
  if (f == 0) return fixes;
  auto same = [](float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
  };
  const int frame = run.start + f;
  for (int i = 0; i < run.agents; ++i) {
    if (frame > run.lastOfAgent[i]) continue;
    const Point3 p = run.sim.AgentPosition(i, frame);
    const Point3 sum = run.sim.AgentPosition(i, frame - 1) + run.sim.AgentVelocity(i, frame);
    if (!same(p.x, sum.x) || !same(p.y, sum.y) || !same(p.z, sum.z))
      fixes.push_back({static_cast<std::uint32_t>(i), p.x, p.y, p.z});
  }
  return fixes;
}

// Appends n elements of `size` bytes as planes: every element's first byte, then every second
// byte, and so on, which deflate compresses far better than the elements side by side.
void AppendPlanes(std::vector<unsigned char>& raw, const unsigned char* elements, std::size_t n,
                  int size) {
  const std::size_t at = raw.size();
  raw.resize(at + n * static_cast<std::size_t>(size));
  unsigned char* out = raw.data() + at;
  for (int b = 0; b < size; ++b)
    for (std::size_t k = 0; k < n; ++k) out[b * n + k] = elements[k * size + b];
}

// One part of a block of frames [f0, f1) (its core, or its calls): the arrays, compressed and
// written as one script element, with the call that hands it to the page. The element's numbers
// are the first frame, the frames, the bytes inflated, and then the records that vary in number:
// the positions set (core), the stamps and the extra draws (calls).
void EncodeBlock(const PageRun& run, const std::vector<BlockField>& fields, int f0, int f1,
                 bool calls, std::string& text) {
  const int frames = f1 - f0;
  const ViewerRecords* rec = run.records;
  // The part's records of varying number first, so that its arrays are put together in room of
  // their exact size: a block's arrays are megabytes, and each worker holds one block's.
  std::vector<Fix> fixes;
  std::vector<std::uint32_t> fixCounts;
  std::vector<StampUse> uses;
  std::vector<ExtraDraw> xs;
  std::size_t total = 0;
  for (const BlockField& field : fields)
    if (field.calls == calls) total += field.per * static_cast<std::size_t>(field.size) * frames;
  std::string counts;
  if (!calls) {
    for (int f = f0; f < f1; ++f) {
      std::vector<Fix> at = FixesAt(run, f);
      fixCounts.push_back(static_cast<std::uint32_t>(at.size()));
      fixes.insert(fixes.end(), at.begin(), at.end());
    }
    total += 4 * (fixCounts.size() + fixes.size() * (run.flat ? 3 : 4));
    counts = std::to_string(fixes.size());
  } else {
    if (rec && rec->AnyStamps()) {
      const std::size_t from = rec->StampsFrom(run.skip + f0), to = rec->StampsFrom(run.skip + f1);
      uses.resize(to - from);
      rec->ReadStamps(from, uses.size(), uses.data());
    }
    if (rec && rec->AnyExtras()) {
      const std::size_t from = rec->ExtrasFrom(run.skip + f0), to = rec->ExtrasFrom(run.skip + f1);
      xs.resize(to - from);
      rec->ReadExtras(from, xs.size(), xs.data());
    }
    total += 4 * (uses.size() * 4 + xs.size() * 10);
    counts = std::to_string(uses.size()) + " " + std::to_string(xs.size());
  }

  // Not thread_local: a thread's first use of one with a destructor allocates, and glibc aborts
  // when that finds no memory.
  std::vector<unsigned char> raw, elements;
  raw.reserve(total);
  for (const BlockField& field : fields) {
    if (field.calls != calls) continue;
    const std::size_t frameBytes = field.per * static_cast<std::size_t>(field.size);
    elements.resize(frameBytes * frames);
    for (int f = f0; f < f1; ++f)
      if (frameBytes) field.fill(f, elements.data() + (f - f0) * frameBytes);
    AppendPlanes(raw, elements.data(), field.per * frames, field.size);
  }
  auto planes = [&](const auto& records, auto member) {
    elements.resize(records.size() * 4);
    for (std::size_t k = 0; k < records.size(); ++k)
      std::memcpy(elements.data() + k * 4, &(records[k].*member), 4);
    AppendPlanes(raw, elements.data(), records.size(), 4);
  };
  if (!calls) {
    AppendPlanes(raw, reinterpret_cast<const unsigned char*>(fixCounts.data()), fixCounts.size(),
                 4);
    planes(fixes, &Fix::agent);
    planes(fixes, &Fix::x);
    planes(fixes, &Fix::y);
    if (!run.flat) planes(fixes, &Fix::z);
  } else {
    if (!uses.empty()) {
      planes(uses, &StampUse::stamp);
      planes(uses, &StampUse::behavior);
      planes(uses, &StampUse::x);
      planes(uses, &StampUse::y);
    }
    if (!xs.empty()) {
      planes(xs, &ExtraDraw::slot);
      planes(xs, &ExtraDraw::kind);
      planes(xs, &ExtraDraw::ax);
      planes(xs, &ExtraDraw::ay);
      planes(xs, &ExtraDraw::bx);
      planes(xs, &ExtraDraw::by);
      planes(xs, &ExtraDraw::radius);
      planes(xs, &ExtraDraw::r);
      planes(xs, &ExtraDraw::g);
      planes(xs, &ExtraDraw::b);
    }
  }
  std::vector<Fix>().swap(fixes);
  std::vector<StampUse>().swap(uses);
  std::vector<ExtraDraw>().swap(xs);
  std::vector<unsigned char>().swap(elements);

  text += std::string("<script type=\"application/octet-stream\" data-") +
          (calls ? "calls" : "block") + "=\"" + std::to_string(f0) + " " + std::to_string(frames) +
          " " + std::to_string(raw.size()) + " " + counts + "\">";
  AppendDeflatedBase64(text, raw.data(), raw.size());
  text += "</script><script>hostsimBlock()</script>\n";
}

// The blocks, encoded on `threads` threads and written in order: the first small, so that the
// page draws its first frame soon, the others of about `blockBytes` of arrays each.
void WriteBlocks(std::ostream& out, const PageRun& run, const std::vector<BlockField>& fields,
                 std::size_t blockBytes, int threads) {
  std::size_t frameBytes = 16;
  for (const BlockField& f : fields) frameBytes += f.per * static_cast<std::size_t>(f.size);
  const int per = static_cast<int>(std::clamp<std::size_t>(blockBytes / frameBytes, 1, 100000));
  std::vector<std::pair<int, int>> blocks;
  for (int f = 0; f < run.frames;) {
    const int n = std::min(blocks.empty() ? std::max(per / 8, 1) : per, run.frames - f);
    blocks.push_back({f, f + n});
    f += n;
  }
  if (!blocks.empty()) {
    FrameBlocks writer(out, threads > 0 ? threads : FrameBlocks::DefaultThreads());
    writer.Start(
        std::string(), 0, 1,
        [&](int from, int to, std::string& text) {
          for (int b = from; b <= to; ++b)
            for (const bool calls : {false, true})
              EncodeBlock(run, fields, blocks[b].first, blocks[b].second, calls, text);
        },
        std::min(blockBytes, frameBytes * per));
    writer.Finish(static_cast<int>(blocks.size()) - 1);
  }
  out << "<script>hostsimBlock(null)</script>\n";
}

}  // namespace

void AppendBase64(std::string& out, const void* data, std::size_t size) {
  const auto* s = static_cast<const unsigned char*>(data);
  const std::size_t groups = size / 3, rest = size % 3;
  const std::size_t at = out.size();
  out.resize(at + (groups + (rest ? 1 : 0)) * 4);
  char* d = out.data() + at;
  for (std::size_t g = 0; g < groups; ++g, s += 3, d += 4) Encode3(s, d);
  if (rest) {
    const unsigned char last[3] = {s[0], static_cast<unsigned char>(rest > 1 ? s[1] : 0), 0};
    Encode3(last, d);
    if (rest == 1) d[2] = '=';
    d[3] = '=';
  }
}

namespace {

// Raw deflate of `size` bytes into room of its bound, not cleared: only what the compressor
// writes is touched. Returns the room and the compressed size.
std::pair<std::unique_ptr<unsigned char[]>, std::size_t> Deflated(const void* data,
                                                                  std::size_t size) {
  // Raw deflate at the quickest level: the arrays are mostly noise in their low bytes, where the
  // higher levels gain little. A compressor a block (not thread_local: see EncodeBlock).
  struct Compressor {
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    ~Compressor() { libdeflate_free_compressor(c); }
  };
  Compressor z;
  if (!z.c) throw std::bad_alloc();
  const std::size_t bound = libdeflate_deflate_compress_bound(z.c, size);
  std::unique_ptr<unsigned char[]> room(new unsigned char[bound]);
  const std::size_t n = libdeflate_deflate_compress(z.c, data, size, room.get(), bound);
  return {std::move(room), n};
}

}  // namespace

void AppendDeflated(std::string& out, const void* data, std::size_t size) {
  const auto [room, n] = Deflated(data, size);
  out.append(reinterpret_cast<const char*>(room.get()), n);
}

void AppendDeflatedBase64(std::string& out, const void* data, std::size_t size) {
  const auto [room, n] = Deflated(data, size);
  AppendBase64(out, room.get(), n);
}

ViewerRecorder::ViewerRecorder(ReportCollector& report, std::size_t blockBytes)
    : report_(report), blockBytes_(blockBytes), records_(std::make_unique<ViewerRecords>()) {}
ViewerRecorder::~ViewerRecorder() = default;

void ViewerRecorder::Setup(const Simulation& sim) {
  report_.Prepare(sim);
  records_->Setup(sim, report_);
}

// The stores keep their files when the run's setup sizes them again.
bool ViewerRecorder::KeepRecordsIn(const std::string& folder, std::string& error) {
  return records_->UseFolder(folder, error);
}

std::string ViewerRecorder::Error() const { return records_->Error(); }

void ViewerRecorder::NoteWarnings(int frame, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) events_.push_back({frame, "warning", line});
}

void ViewerRecorder::NoteAction(int frame, const SceneAction& action) {
  events_.push_back(ActionEvent(frame, action));
}

void ViewerRecorder::AfterSteering(const Simulation& sim, const SteeringCall& call) {
  if (!records_->Ready()) Setup(sim);
  records_->Call(sim, call);
}

void ViewerRecorder::AfterHelpers(const Simulation& sim, int frame,
                                  const std::vector<BehaviorDrawing>& draws) {
  if (!records_->Ready()) Setup(sim);
  records_->Helpers(sim, frame, draws);
}

void ViewerRecorder::AfterStep(const Simulation& sim, int frame) {
  if (!records_->Ready()) Setup(sim);
  records_->Step(sim, report_, frame);
}

void ViewerRecorder::Write(const Simulation& sim, const std::string& title, std::ostream& out,
                           int first, int last, int threads) const {
  static const std::vector<DistanceSeries> kNoSeries;
  const bool ready = records_->Ready();
  const PageRun run(sim, report_, ready ? records_.get() : nullptr,
                    ready ? report_.Series() : kNoSeries, first, last);
  const auto& behaviors = sim.Behaviors();

  // The nodes that behaviors followed, for their marks and names: their roles in the order the
  // report saw them, frame after frame.
  std::map<std::string, std::string> roles;
  if (ready) {
    std::vector<const std::string*> lastFollowed(behaviors.size(), nullptr);
    for (int f = report_.FirstMeasured(); f <= report_.LastMeasured(); ++f) {
      for (size_t b = 0; b < behaviors.size(); ++b) {
        const std::string* name = report_.FollowedNameAt(static_cast<int>(b), f);
        if (!name || name == lastFollowed[b]) continue;
        lastFollowed[b] = name;
        // The behavior's name isolated within the role's words, as the page shows names.
        const SimBehavior& by = behaviors[b];
        AddRole(roles[*name],
                RoleOf(SimBehavior{by.behavior, Plain(by.name) ? by.name : BidiIsolated(by.name),
                                   by.className}));
      }
    }
  }
  auto roleOf = [&](const std::string& name) -> std::string {
    auto r = roles.find(name);
    return r == roles.end() ? std::string() : r->second;
  };

  const std::string_view page = ViewerPageHtml();
  size_t at = 0;
  Until(out, page, at, "@TITLE@");
  out << EscapeMarkup(title);
  Until(out, page, at, "@STYLE@");
  out << ViewerPageCss();
  Until(out, page, at, "@HEAD@");
  const std::vector<BlockField> fields = FrameFields(run);
  {
    PageHeadParts head = PageHead(run, title, roleOf, events_, fields);
    out << "<script type=\"application/json\" id=\"run-head\">" << ScriptSafe(PageHeadText(head))
        << "</script>\n";
  }
  // What the head's tree took is given back before the blocks are encoded.
  ReturnFreedMemory();
  Until(out, page, at, "@SCRIPT@");
  for (const std::string_view js :
       {ViewerTextJs(), ViewerColoursJs(), ViewerPlotsJs(), ViewerDataJs(), ViewerInspectorJs(),
        ViewerCrowdJs(), ViewerHelpersJs(), ViewerViewJs(), ViewerControlsJs(), ViewerPageJs()})
    out << js << "\n";
  Until(out, page, at, "@DATA@");
  WriteBlocks(out, run, fields, blockBytes_, threads);
  out << page.substr(at);
}

}  // namespace hostsim
