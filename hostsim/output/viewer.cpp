// The viewer page of a run: its data, and the page around it.
#include "hostsim/output/viewer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>

#include "hostsim/output/json_text.h"
#include "hostsim/output/viewer_page.h"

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

// Base64 of a byte stream, written to `out` in large pieces.
class Base64Writer {
 public:
  explicit Base64Writer(std::ostream& out) : out_(out) { text_.reserve(kPiece / 3 * 4 + 4); }
  ~Base64Writer() { Finish(); }

  void Put(const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
      // Complete a group left over from the last call first.
      if (held_ > 0 || size < 3) {
        while (held_ < 3 && size > 0) {
          hold_[held_++] = *p++;
          --size;
        }
        if (held_ < 3) return;
        text_.resize(text_.size() + 4);
        Encode3(hold_, &text_[text_.size() - 4]);
        held_ = 0;
        continue;
      }
      const std::size_t groups = std::min(size / 3, kPiece / 3);
      const std::size_t at = text_.size();
      text_.resize(at + groups * 4);
      char* d = &text_[at];
      for (std::size_t g = 0; g < groups; ++g, p += 3, d += 4) Encode3(p, d);
      size -= groups * 3;
      if (text_.size() >= kPiece / 3 * 4) Flush();
    }
  }

  template <typename T>
  void PutValue(T v) {
    Put(&v, sizeof v);
  }

  void Finish() {
    if (held_ > 0) {
      unsigned char last[3] = {hold_[0], static_cast<unsigned char>(held_ > 1 ? hold_[1] : 0), 0};
      char d[4];
      Encode3(last, d);
      if (held_ == 1) d[2] = '=';
      d[3] = '=';
      text_.append(d, 4);
      held_ = 0;
    }
    Flush();
  }

 private:
  static constexpr std::size_t kPiece = 3 << 18;  // bytes encoded between writes
  void Flush() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }
  std::ostream& out_;
  std::string text_;
  unsigned char hold_[3] = {0, 0, 0};
  int held_ = 0;
};

// An array of the page, as base64 in script elements of at most `pieceBytes` bytes each: one
// string in the browser has a limit on its length, and a crowd's positions would pass it.
class ScriptArray {
 public:
  ScriptArray(std::ostream& out, const char* name, std::size_t pieceBytes)
      : out_(out), name_(name), pieceBytes_(std::max<std::size_t>(pieceBytes, 3)) {}
  ~ScriptArray() {
    if (!opened_) Open();  // an empty array still has its element
    Close();
  }

  void Put(const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
      if (!writer_) Open();
      const std::size_t n = std::min(size, pieceBytes_ - inPiece_);
      writer_->Put(p, n);
      p += n;
      size -= n;
      inPiece_ += n;
      if (inPiece_ == pieceBytes_) Close();
    }
  }

 private:
  void Open() {
    out_ << "<script type=\"application/octet-stream\" data-array=\"" << name_ << "\">";
    writer_ = std::make_unique<Base64Writer>(out_);
    inPiece_ = 0;
    opened_ = true;
  }
  void Close() {
    if (!writer_) return;
    writer_.reset();
    out_ << "</script>\n";
  }

  std::ostream& out_;
  const char* name_;
  std::size_t pieceBytes_, inPiece_ = 0;
  std::unique_ptr<Base64Writer> writer_;
  bool opened_ = false;
};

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
  std::ostringstream s;
  {
    Base64Writer w(s);
    w.Put(data, size);
  }
  out += s.str();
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
  goal_.assign(count * frames_ * 2, kHalfNaN);
  lastFollowed_.assign(sim.Behaviors().size(), nullptr);
}

void ViewerRecorder::AfterSteering(const Simulation& sim, const SteeringCall& call) {
  if (!ready_) Setup(sim);
  if (!(call.result & STEER_GOAL)) return;
  const int f = call.frame - sim.StartFrame();
  if (f < 0 || f >= frames_) return;
  const auto& series = report_.Series();
  for (int s = firstSeries_[call.agent]; s < firstSeries_[call.agent + 1]; ++s) {
    if (series[s].behavior != call.behavior || series[s].kind != DistanceSeries::kTarget) continue;
    const size_t at = (static_cast<size_t>(f) * series.size() + s) * 2;
    goal_[at] = ToHalf(call.request.goal.x - call.inputs.position.x);
    goal_[at + 1] = ToHalf(call.request.goal.y - call.inputs.position.y);
  }
}

void ViewerRecorder::AfterStep(const Simulation& sim, int frame) {
  if (!ready_) Setup(sim);
  const int f = frame - sim.StartFrame();
  if (f < 0 || f >= frames_) return;
  // The places, as the report measured them at this frame (its AfterStep comes first).
  const auto& series = report_.Series();
  const std::vector<Point3>& points = report_.MeasuredPoints();
  for (size_t s = 0; report_.LastMeasured() == frame && s < series.size(); ++s) {
    if (series[s].kind != DistanceSeries::kPlace || std::isnan(points[s].x)) continue;
    const Point3 p = sim.AgentPosition(series[s].agent, frame);
    const size_t at = (static_cast<size_t>(f) * series.size() + s) * 2;
    goal_[at] = ToHalf(points[s].x - p.x);
    goal_[at + 1] = ToHalf(points[s].y - p.y);
  }
  // The nodes that behaviors follow, for their marks and names.
  const TimeValue t = frame * GetTicksPerFrame();
  for (int b : sim.BehaviorsInUse()) {
    const SimBehavior& behavior = sim.Behaviors()[b];
    SceneNode* node = FollowedNode(behavior, t);
    if (!node || node == lastFollowed_[b]) continue;
    lastFollowed_[b] = node;
    const std::string name = node->NameOfNode();
    const std::string text =
        (behavior.className == "FormationBehavior" ? "leader of " : "target of ") + behavior.name;
    auto r = std::find_if(roles_.begin(), roles_.end(),
                          [&](const auto& role) { return role.first == name; });
    if (r == roles_.end()) {
      roles_.emplace_back(name, text);
    } else if (r->second.find(text) == std::string::npos) {
      r->second += ", " + text;
    }
  }
}

void ViewerRecorder::Write(const Simulation& sim, const std::string& title, std::ostream& out,
                           int first, int last) const {
  // The frames shown: those asked for, within the frames stepped and recorded here.
  const int stepped = std::min(sim.StepsDone(), frames_);
  const int start = std::max(first, sim.StartFrame());
  const int skip = start - sim.StartFrame();  // into the buffers
  const int end = std::min(last, sim.StartFrame() + stepped - 1);
  const int frames = std::max(end - start + 1, 0);
  const int agents = sim.AgentCount();
  static const std::vector<DistanceSeries> kNoSeries;
  const auto& series = ready_ ? report_.Series() : kNoSeries;
  const auto& behaviors = sim.Behaviors();

  std::vector<int> plain;  // tracks of nodes the run does not move
  for (size_t k = 0; k < sim.Tracks().size(); ++k)
    if (sim.Tracks()[k].agent < 0) plain.push_back(static_cast<int>(k));

  auto roleOf = [&](const std::string& name) -> std::string {
    for (const auto& r : roles_)
      if (r.first == name) return r.second;
    return "";
  };

  // What the page is told in words.
  nlohmann::ordered_json head;
  head["scene"] = title;
  head["start"] = start;
  head["frames"] = frames;
  nlohmann::ordered_json jb = nlohmann::ordered_json::array();
  for (const SimBehavior& b : behaviors) jb.push_back({{"name", b.name}, {"class", b.className}});
  head["behaviors"] = jb;
  std::vector<int> lastOfAgent(agents, start + frames - 1);
  for (const NodeTrack& t : sim.Tracks())
    if (t.agent >= 0) lastOfAgent[t.agent] = std::min(t.lastFrame, start + frames - 1);
  nlohmann::ordered_json ja = nlohmann::ordered_json::array();
  for (int i = 0; i < agents; ++i) {
    nlohmann::ordered_json a;
    a["name"] = sim.AgentName(i);
    nlohmann::ordered_json uses = nlohmann::ordered_json::array();
    for (const SimAssignment& s : sim.AgentBehaviors(i)) uses.push_back(s.behavior);
    a["behaviors"] = uses;
    a["speedLimit"] = sim.SpeedLimit(i);
    a["last"] = lastOfAgent[i];
    const std::string role = roleOf(sim.AgentName(i));
    if (!role.empty()) a["role"] = role;
    ja.push_back(a);
  }
  head["agents"] = ja;
  nlohmann::ordered_json jn = nlohmann::ordered_json::array();
  for (int k : plain) {
    const NodeTrack& t = sim.Tracks()[k];
    nlohmann::ordered_json n;
    n["name"] = t.name;
    n["last"] = std::min(t.lastFrame, start + frames - 1);
    const std::string role = roleOf(t.name);
    if (!role.empty()) n["role"] = role;
    jn.push_back(n);
  }
  head["nodes"] = jn;
  nlohmann::ordered_json js = nlohmann::ordered_json::array();
  for (const DistanceSeries& s : series)
    js.push_back({{"agent", s.agent},
                  {"behavior", s.behavior},
                  {"kind", s.kind == DistanceSeries::kPlace ? "place" : "target"}});
  head["series"] = js;

  const std::string_view page = ViewerPageHtml();
  size_t at = 0;
  Until(out, page, at, "@TITLE@");
  out << EscapeMarkup(title);
  Until(out, page, at, "@STYLE@");
  out << ViewerPageCss();
  Until(out, page, at, "@DATA@");
  out << "<script type=\"application/json\" id=\"run-head\">" << ScriptSafe(head.dump())
      << "</script>\n";

  auto array = [&](const char* name, auto&& fill) {
    ScriptArray w(out, name, pieceBytes_);
    fill(w);
  };
  // Agents, frame after frame: position, heading, speed.
  std::vector<float> row;
  array("pos", [&](ScriptArray& w) {
    row.resize(static_cast<size_t>(agents) * 2);
    for (int f = 0; f < frames; ++f) {
      for (int i = 0; i < agents; ++i) {
        const Point3 p = sim.AgentPosition(i, start + f);
        row[2 * i] = p.x;
        row[2 * i + 1] = p.y;
      }
      w.Put(row.data(), row.size() * sizeof(float));
    }
  });
  array("heading", [&](ScriptArray& w) {
    std::vector<std::uint8_t> h(agents);
    for (int f = 0; f < frames; ++f) {
      for (int i = 0; i < agents; ++i) {
        const Point3 x = sim.AgentTransform(i, start + f).GetRow(0);
        const double a = std::atan2(static_cast<double>(x.y), static_cast<double>(x.x));
        h[i] = static_cast<std::uint8_t>(
            static_cast<int>(std::lround(a / (2 * std::numbers::pi) * 256)) & 255);
      }
      w.Put(h.data(), h.size());
    }
  });
  array("speed", [&](ScriptArray& w) {
    std::vector<std::uint16_t> s(agents);
    for (int f = 0; f < frames; ++f) {
      for (int i = 0; i < agents; ++i) {
        const float q = Length(sim.AgentVelocity(i, start + f)) / sim.SpeedLimit(i) * 65535.0f;
        s[i] = static_cast<std::uint16_t>(std::lround(std::clamp(q, 0.0f, 65535.0f)));
      }
      w.Put(s.data(), s.size() * sizeof(std::uint16_t));
    }
  });
  // Nodes the run does not move, frame after frame.
  array("nodes", [&](ScriptArray& w) {
    row.resize(plain.size() * 2);
    for (int f = 0; f < frames; ++f) {
      for (size_t k = 0; k < plain.size(); ++k) {
        const NodeTrack& t = sim.Tracks()[plain[k]];
        const Point3 p = start + f <= t.lastFrame ? sim.TrackPosition(t, start + f) : Point3();
        row[2 * k] = p.x;
        row[2 * k + 1] = p.y;
      }
      w.Put(row.data(), row.size() * sizeof(float));
    }
  });
  // Distances, series after series; goals, frame after frame.
  // Measured by the report frame after frame; turned into series after series
  // here a few series at a time, so that each row is read a cache line at a time.
  array("distance", [&](ScriptArray& w) {
    constexpr size_t kColumns = 16;
    const size_t count = series.size();
    const float none = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> columns(kColumns * static_cast<size_t>(std::max(frames, 0)));
    for (size_t s0 = 0; s0 < count && frames > 0; s0 += kColumns) {
      const size_t n = std::min(kColumns, count - s0);
      for (int f = 0; f < frames; ++f) {
        const int frame = start + f;
        const bool measured = frame <= report_.LastMeasured();
        for (size_t k = 0; k < n; ++k)
          columns[k * frames + f] =
              measured ? report_.Distance(frame, static_cast<int>(s0 + k)) : none;
      }
      w.Put(columns.data(), n * static_cast<size_t>(frames) * sizeof(float));
    }
  });
  array("goal", [&](ScriptArray& w) {
    if (frames > 0)
      w.Put(goal_.data() + static_cast<size_t>(skip) * series.size() * 2,
          static_cast<size_t>(frames) * series.size() * 2 * sizeof(std::uint16_t));
  });

  Until(out, page, at, "@SCRIPT@");
  out << ViewerPlotsJs() << "\n" << ViewerPageJs();
  Until(out, page, at, "@END@");
}

}  // namespace hostsim
