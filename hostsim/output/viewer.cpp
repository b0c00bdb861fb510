// The viewer page of a run: its data, and the page around it.
#include "hostsim/output/viewer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>

#include "hostsim/output/frame_blocks.h"
#include "json_text.h"
#include "hostsim/output/memory_use.h"
#include "hostsim/sim/known_behaviors.h"
#include "viewer_page.h"

namespace hostsim {

static_assert(std::endian::native == std::endian::little,
              "the page reads its arrays as little-endian");

namespace {

constexpr std::uint16_t kHalfNaN = 0x7e00;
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

// What the phases of one page share: the run, the frames shown and what the recorder kept.
struct PageRun {
  PageRun(const Simulation& sim, const ReportCollector& report, const RowStore& goals,
          const std::vector<DistanceSeries>& series, int first, int last, int recorded)
      : sim(sim), report(report), goals(goals), series(series), agents(sim.AgentCount()) {
    // The frames shown: those asked for, within the frames stepped and recorded here.
    const int stepped = std::min(sim.StepsDone(), recorded);
    start = std::max(first, sim.StartFrame());
    skip = start - sim.StartFrame();
    const int end = std::min(last, sim.StartFrame() + stepped - 1);
    frames = std::max(end - start + 1, 0);
  }

  const Simulation& sim;
  const ReportCollector& report;
  const RowStore& goals;
  const std::vector<DistanceSeries>& series;
  int agents;
  int start = 0;   // the first frame shown
  int skip = 0;    // frames recorded before it: into the buffers
  int frames = 0;  // frames shown, >= 0
};

// What the page is told in words. `roleOf` gives a node's roles by its name, empty for none.
template <typename RoleOfName>
nlohmann::ordered_json PageHead(const PageRun& run, const std::string& title,
                                const RoleOfName& roleOf) {
  const Simulation& sim = run.sim;
  const int start = run.start, frames = run.frames, agents = run.agents;
  nlohmann::ordered_json head;
  head["scene"] = title;
  head["start"] = start;
  head["frames"] = frames;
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
  std::vector<int> lastOfAgent(agents, start + frames - 1);
  for (const NodeTrack& t : sim.Tracks())
    if (t.agent >= 0) lastOfAgent[t.agent] = std::min(t.lastFrame, start + frames - 1);
  nlohmann::ordered_json ja = nlohmann::ordered_json::array();
  for (int i = 0; i < agents; ++i) {
    nlohmann::ordered_json a;
    a["name"] = sim.AgentName(i);
    nlohmann::ordered_json uses = nlohmann::ordered_json::array();
    for (const SimAssignment& s : sim.AgentBehaviors(i)) uses.push_back(s.behavior);
    a["behaviors"] = std::move(uses);
    a["speedLimit"] = sim.SpeedLimit(i);
    a["last"] = lastOfAgent[i];
    const std::string role = roleOf(sim.AgentName(i));
    if (!role.empty()) a["role"] = role;
    ja.push_back(std::move(a));
  }
  head["agents"] = std::move(ja);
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
  nlohmann::ordered_json js = nlohmann::ordered_json::array();
  for (const DistanceSeries& s : run.series)
    js.push_back({{"agent", s.agent},
                  {"behavior", s.behavior},
                  {"kind", s.kind == DistanceSeries::kPlace ? "place" : "target"}});
  head["series"] = std::move(js);
  return head;
}

// The head as the page's first script element.
void WriteHead(std::ostream& out, nlohmann::ordered_json head) {
  out << "<script type=\"application/json\" id=\"run-head\">" << ScriptSafe(head.dump())
      << "</script>\n";
  // Not needed for the arrays: what its tree took is given back before they are encoded.
  head = nlohmann::ordered_json();
  ReturnFreedMemory();
}

// An array of the page: a run of elements of one size, filled by ranges of elements.
struct PageArray {
  const char* name;
  std::size_t elementBytes, elements;
  std::function<void(std::size_t first, std::size_t count, unsigned char* out)> fill;
};

void Put(unsigned char*& out, const void* v, std::size_t n) {
  std::memcpy(out, v, n);
  out += n;
}

std::vector<PageArray> PageArrays(const PageRun& run) {
  const std::vector<int>& plain = run.sim.PlainTracks();
  const std::size_t count = run.series.size();
  const std::size_t shown = static_cast<std::size_t>(run.frames);
  const std::size_t cells = shown * static_cast<std::size_t>(run.agents);
  // Agents, frame after frame: position, heading, speed.
  auto positions = [&run](std::size_t e, std::size_t n, unsigned char* out) {
    for (; n-- > 0; ++e) {
      const Point3 p = run.sim.AgentPosition(static_cast<int>(e % run.agents),
                                             run.start + static_cast<int>(e / run.agents));
      Put(out, &p.x, sizeof(float));
      Put(out, &p.y, sizeof(float));
    }
  };
  auto headings = [&run](std::size_t e, std::size_t n, unsigned char* out) {
    for (; n-- > 0; ++e) {
      const Point3 x = run.sim.AgentForward(static_cast<int>(e % run.agents),
                                            run.start + static_cast<int>(e / run.agents));
      const double a = std::atan2(static_cast<double>(x.y), static_cast<double>(x.x));
      *out++ = static_cast<std::uint8_t>(
          static_cast<int>(std::lround(a / (2 * std::numbers::pi) * 256)) & 255);
    }
  };
  auto speeds = [&run](std::size_t e, std::size_t n, unsigned char* out) {
    for (; n-- > 0; ++e) {
      const int i = static_cast<int>(e % run.agents);
      const float q =
          Length(run.sim.AgentVelocity(i, run.start + static_cast<int>(e / run.agents))) /
          run.sim.SpeedLimit(i) * 65535.0f;
      const auto v = static_cast<std::uint16_t>(std::lround(std::clamp(q, 0.0f, 65535.0f)));
      Put(out, &v, sizeof v);
    }
  };
  // Nodes the run does not move, frame after frame.
  auto nodes = [&run, &plain](std::size_t e, std::size_t n, unsigned char* out) {
    for (; n-- > 0; ++e) {
      const NodeTrack& t = run.sim.Tracks()[plain[e % plain.size()]];
      const int frame = run.start + static_cast<int>(e / plain.size());
      const Point3 p = frame <= t.lastFrame ? run.sim.TrackPosition(t, frame) : Point3();
      Put(out, &p.x, sizeof(float));
      Put(out, &p.y, sizeof(float));
    }
  };
  // Distances, series after series: the report keeps them frame after frame, so each frame's
  // row is read once for the series of the range.
  auto distances = [&run](std::size_t e, std::size_t n, unsigned char* out) {
    const int frames = run.frames;
    const std::size_t s0 = e / frames, s1 = (e + n - 1) / frames;
    const std::size_t width = s1 - s0 + 1;
    // Not thread_local: a thread's first use of one with a destructor allocates, and glibc
    // aborts when that finds no memory.
    std::vector<float> rows(width * frames, std::numeric_limits<float>::quiet_NaN());
    for (int f = 0; f < frames && run.start + f <= run.report.LastMeasured(); ++f)
      run.report.ReadDistances(run.start + f, static_cast<int>(s0), static_cast<int>(width),
                               rows.data() + f * width);
    for (; n-- > 0; ++e) Put(out, &rows[(e % frames) * width + (e / frames - s0)], sizeof(float));
  };
  // Goals, frame after frame, as they were kept.
  const std::size_t goalBytes = count * 2 * sizeof(std::uint16_t);
  auto goals = [&run, goalBytes](std::size_t e, std::size_t n, unsigned char* out) {
    run.goals.Read(static_cast<std::size_t>(run.skip) + e, 0, n * goalBytes, out);
  };
  return {{"pos", 2 * sizeof(float), cells, positions},
          {"heading", 1, cells, headings},
          {"speed", sizeof(std::uint16_t), cells, speeds},
          {"nodes", 2 * sizeof(float), shown * plain.size(), nodes},
          {"distance", sizeof(float), count * shown, distances},
          {"goal", goalBytes, goalBytes ? shown : 0, goals}};
}

// A piece of an array's bytes encoded at a time; `opens` and `closes` its first and last of
// the array's script element.
struct ArrayChunk {
  int array;
  std::size_t offset, bytes;
  bool opens, closes;
};

// Every array cut into pieces of `pieceBytes` (one script element each: a crowd's page runs to
// hundreds of megabytes), and the pieces into chunks that are encoded a few at once.
std::vector<ArrayChunk> ArrayChunks(const std::vector<PageArray>& arrays, std::size_t pieceBytes) {
  constexpr std::size_t kChunk = 3 << 16;  // bytes encoded at a time; a multiple of 3
  const std::size_t piece = std::max<std::size_t>(pieceBytes, 3);
  std::vector<ArrayChunk> chunks;
  for (size_t a = 0; a < arrays.size(); ++a) {
    const std::size_t total = arrays[a].elementBytes * arrays[a].elements;
    if (total == 0) chunks.push_back({static_cast<int>(a), 0, 0, true, true});  // still there
    for (std::size_t p = 0; p < total; p += piece) {
      const std::size_t end = std::min(total, p + piece);
      for (std::size_t c = p; c < end; c += kChunk)
        chunks.push_back(
            {static_cast<int>(a), c, std::min(kChunk, end - c), c == p, c + kChunk >= end});
    }
  }
  return chunks;
}

// The chunks, encoded on `threads` threads (0: as the machine has them) and written in order.
void WriteArrays(std::ostream& out, const std::vector<PageArray>& arrays,
                 const std::vector<ArrayChunk>& chunks, int threads) {
  if (chunks.empty()) return;
  auto encode = [&](int from, int to, std::string& text) {
    std::vector<unsigned char> raw;  // not thread_local: see the distances above
    for (int k = from; k <= to; ++k) {
      const ArrayChunk& c = chunks[k];
      const PageArray& a = arrays[c.array];
      if (c.opens) {
        text += "<script type=\"application/octet-stream\" data-array=\"";
        text += a.name;
        text += "\">";
      }
      if (c.bytes > 0) {
        const std::size_t e0 = c.offset / a.elementBytes;
        const std::size_t e1 = (c.offset + c.bytes + a.elementBytes - 1) / a.elementBytes;
        raw.resize((e1 - e0) * a.elementBytes);
        a.fill(e0, e1 - e0, raw.data());
        AppendBase64(text, raw.data() + (c.offset - e0 * a.elementBytes), c.bytes);
      }
      if (c.closes) text += "</script>\n";
    }
  };
  FrameBlocks blocks(out, threads > 0 ? threads : FrameBlocks::DefaultThreads());
  blocks.Start(std::string(), 0, 1, encode);
  blocks.Finish(static_cast<int>(chunks.size()) - 1);
}

}  // namespace

std::uint16_t ToHalf(float v) {
  std::uint32_t x;
  std::memcpy(&x, &v, sizeof x);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  const std::uint32_t mantissa = x & 0x7fffffu;
  const int exponent = static_cast<int>((x >> 23) & 0xffu);
  if (exponent == 255) return mantissa ? kHalfNaN : static_cast<std::uint16_t>(sign | 0x7bffu);
  const int e = exponent - 127 + 15;
  if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7bffu);
  if (e <= 0) {
    if (e < -10) return static_cast<std::uint16_t>(sign);
    const std::uint32_t m = mantissa | 0x800000u;
    const int shift = 14 - e;
    std::uint32_t h = m >> shift;
    const std::uint32_t rest = m & ((1u << shift) - 1), half = 1u << (shift - 1);
    if (rest > half || (rest == half && (h & 1u))) ++h;
    return static_cast<std::uint16_t>(sign | h);
  }
  std::uint32_t h = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
  if (h >= 0x7c00u) h = 0x7bffu;  // rounded up past the largest finite half
  return static_cast<std::uint16_t>(sign | h);
}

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

ViewerRecorder::ViewerRecorder(ReportCollector& report, std::size_t pieceBytes)
    : report_(report), pieceBytes_(pieceBytes) {}
ViewerRecorder::~ViewerRecorder() = default;

void ViewerRecorder::Setup(const Simulation& sim) {
  ready_ = true;
  report_.Prepare(sim);
  frames_ = sim.FrameCount();
  const auto& series = report_.Series();
  const size_t count = series.size();
  firstSeries_.assign(sim.AgentCount() + 1, static_cast<int>(count));
  for (size_t s = count; s-- > 0;) firstSeries_[series[s].agent] = static_cast<int>(s);
  for (int i = sim.AgentCount() - 1; i >= 0; --i)
    firstSeries_[i] = std::min(firstSeries_[i], firstSeries_[i + 1]);
  goals_.Reset(count * 2 * sizeof(std::uint16_t));
  goalRow_.assign(count * 2, kHalfNaN);
}

bool ViewerRecorder::KeepGoalsIn(const std::string& folder, std::string& error) {
  return goals_.UseFolder(folder, error);
}

void ViewerRecorder::AfterSteering(const Simulation& sim, const SteeringCall& call) {
  if (!ready_) Setup(sim);
  if (!(call.result & STEER_GOAL)) return;
  const int f = call.frame - sim.StartFrame();
  if (f < 0 || f >= frames_ || static_cast<size_t>(f) != goals_.Rows()) return;
  const auto& series = report_.Series();
  for (int s = firstSeries_[call.agent]; s < firstSeries_[call.agent + 1]; ++s) {
    if (series[s].behavior != call.behavior || series[s].kind != DistanceSeries::kTarget) continue;
    goalRow_[2 * s] = ToHalf(call.request.goal.x - call.inputs.position.x);
    goalRow_[2 * s + 1] = ToHalf(call.request.goal.y - call.inputs.position.y);
  }
}

void ViewerRecorder::AfterStep(const Simulation& sim, int frame) {
  if (!ready_) Setup(sim);
  const int f = frame - sim.StartFrame();
  if (f < 0 || f >= frames_ || static_cast<size_t>(f) != goals_.Rows()) return;
  // The places, as the report measured them at this frame (its AfterStep comes first).
  const auto& series = report_.Series();
  const std::vector<Point3>& points = report_.MeasuredPoints();
  for (size_t s = 0; report_.LastMeasured() == frame && s < series.size(); ++s) {
    if (series[s].kind != DistanceSeries::kPlace || std::isnan(points[s].x)) continue;
    const Point3 p = sim.AgentPosition(series[s].agent, frame);
    goalRow_[2 * s] = ToHalf(points[s].x - p.x);
    goalRow_[2 * s + 1] = ToHalf(points[s].y - p.y);
  }
  goals_.Append(goalRow_.data());
  std::fill(goalRow_.begin(), goalRow_.end(), kHalfNaN);
}

void ViewerRecorder::Write(const Simulation& sim, const std::string& title, std::ostream& out,
                           int first, int last, int threads) const {
  static const std::vector<DistanceSeries> kNoSeries;
  const PageRun run(sim, report_, goals_, ready_ ? report_.Series() : kNoSeries, first, last,
                    frames_);
  const auto& behaviors = sim.Behaviors();

  // The nodes that behaviors followed, for their marks and names: their roles in the order the
  // report saw them, frame after frame.
  std::map<std::string, std::string> roles;
  if (ready_) {
    std::vector<const std::string*> lastFollowed(behaviors.size(), nullptr);
    for (int f = report_.FirstMeasured(); f <= report_.LastMeasured(); ++f) {
      for (size_t b = 0; b < behaviors.size(); ++b) {
        const std::string* name = report_.FollowedNameAt(static_cast<int>(b), f);
        if (!name || name == lastFollowed[b]) continue;
        lastFollowed[b] = name;
        // The behavior's name isolated within the role's words, as the page shows names.
        const SimBehavior& by = behaviors[b];
        const bool plain = std::all_of(by.name.begin(), by.name.end(), [](char c) {
          return static_cast<unsigned char>(c) < 0x80;
        });
        AddRole(roles[*name],
                RoleOf(SimBehavior{by.behavior, plain ? by.name : BidiIsolated(by.name),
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
  Until(out, page, at, "@DATA@");
  WriteHead(out, PageHead(run, title, roleOf));
  const std::vector<PageArray> arrays = PageArrays(run);
  WriteArrays(out, arrays, ArrayChunks(arrays, pieceBytes_), threads);
  Until(out, page, at, "@SCRIPT@");
  out << ViewerPlotsJs() << "\n" << ViewerPageJs();
  Until(out, page, at, "@END@");
}

}  // namespace hostsim
