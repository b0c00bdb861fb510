// The top view of a run, in SVG. World XY maps to the picture with +Y up;
// Z is dropped.
#include "hostsim/output/svg_render.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace hostsim {

namespace {

struct Rgb {
  float r = 1, g = 1, b = 1;
};

std::string Hex(const Rgb& c) {
  auto byte = [](float v) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  return buf;
}

Rgb FromPoint(const Point3& p) { return Rgb{p.x, p.y, p.z}; }

Rgb Hsl(float h, float s, float l) {
  h = std::fmod(std::fmod(h, 360.0f) + 360.0f, 360.0f) / 360.0f;
  auto hue = [](float p, float q, float t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
  };
  const float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
  const float p = 2 * l - q;
  return Rgb{hue(p, q, h + 1.0f / 3), hue(p, q, h), hue(p, q, h - 1.0f / 3)};
}

float Luminance(const Rgb& c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

std::string Num(double v) {
  if (!std::isfinite(v)) v = 0.0;
  char buf[48];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  std::string s(buf, r.ptr);
  if (s == "-0.0") s = "0.0";
  return s;
}

std::string Escape(const std::string& s) {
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

// A round length near `v`: 1, 2 or 5 times a power of ten.
double NiceLength(double v) {
  if (!(v > 0)) return 1.0;
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  const double m = v / p;
  return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * p;
}

int NiceFrameStep(int frames) {
  const int target = std::max(1, frames / 10);
  for (int s : {1, 2, 5, 10, 15, 20, 25, 30, 40, 50, 60, 100, 120, 150, 200, 250, 300, 500, 1000}) {
    if (s >= target) return s;
  }
  return static_cast<int>(NiceLength(target));
}

struct Box {
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  void Add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
  }
  bool Empty() const { return minX > maxX; }
};

class View {
 public:
  View(const Box& world, double left, double top, double width, double height) {
    Box b = world;
    if (b.Empty()) b = Box{-1, -1, 1, 1};
    double w = b.maxX - b.minX, h = b.maxY - b.minY;
    const double span = std::max({w, h, 1e-3});
    // A margin, and a square enough window that a straight path is not drawn as a hairline.
    const double padX = std::max(w * 0.06, span * 0.04), padY = std::max(h * 0.06, span * 0.04);
    b.minX -= padX;
    b.maxX += padX;
    b.minY -= padY;
    b.maxY += padY;
    w = b.maxX - b.minX;
    h = b.maxY - b.minY;
    scale_ = std::min(width / w, height / h);
    left_ = left + (width - w * scale_) / 2;
    top_ = top + (height - h * scale_) / 2;
    minX_ = b.minX;
    maxY_ = b.maxY;
    worldW_ = w;
    worldH_ = h;
  }
  double X(double x) const { return left_ + (x - minX_) * scale_; }
  double Y(double y) const { return top_ + (maxY_ - y) * scale_; }
  double Scale() const { return scale_; }
  double Left() const { return left_; }
  double Top() const { return top_; }
  double Width() const { return worldW_ * scale_; }
  double Height() const { return worldH_ * scale_; }
  double MinX() const { return minX_; }
  double MaxY() const { return maxY_; }
  double WorldW() const { return worldW_; }
  double WorldH() const { return worldH_; }

 private:
  double scale_ = 1, left_ = 0, top_ = 0, minX_ = 0, maxY_ = 0, worldW_ = 1, worldH_ = 1;
};

struct Role {
  std::string text;  // "leader of wedge"
  int kind = 0;      // 1 leader, 2 target
};

constexpr int kMaxMarkedAgents = 300;

const char* kFont = "font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\"";

std::string Stroke(const Rgb& c, double width, const std::string& extra = "") {
  return "fill=\"none\" stroke=\"" + Hex(c) + "\" stroke-width=\"" + Num(width) + "\"" +
         (extra.empty() ? "" : " " + extra);
}

// A helper stroke, with a light halo under colours too dark for the background.
void HaloPath(std::string& out, const std::string& d, const Rgb& c, double width,
              const std::string& extra = "") {
  if (Luminance(c) < 0.25f)
    out += "<path d=\"" + d +
           "\" fill=\"none\" stroke=\"#ffffff\" stroke-opacity=\"0.55\" stroke-width=\"" +
           Num(width + 2.2) + "\" stroke-linejoin=\"round\"/>\n";
  out += "<path d=\"" + d + "\" " + Stroke(c, width, extra) + " stroke-linejoin=\"round\"/>\n";
}

std::string Triangle(double x, double y, double hx, double hy, double size) {
  const double len = std::hypot(hx, hy);
  if (len > 0) {
    hx /= len;
    hy /= len;
  } else {
    hx = 1;
    hy = 0;
  }
  // Screen direction: world +Y is up.
  const double dx = hx, dy = -hy, nx = -dy, ny = dx;
  const double tipX = x + dx * size, tipY = y + dy * size;
  const double bx = x - dx * size * 0.6, by = y - dy * size * 0.6;
  return "M" + Num(tipX) + "," + Num(tipY) + " L" + Num(bx + nx * size * 0.6) + "," +
         Num(by + ny * size * 0.6) + " L" + Num(bx - nx * size * 0.6) + "," +
         Num(by - ny * size * 0.6) + " Z";
}

// Text boxes already placed, so that labels do not cover each other.
class Labels {
 public:
  // Places a label of `chars` characters with its baseline start at (x, y) unless it would overlap
  // one already placed.
  bool Place(double x, double y, double size, size_t chars, double& outX, double& outY) {
    const Rect r{x, y - size, x + size * 0.6 * static_cast<double>(chars), y + size * 0.25};
    for (const Rect& o : placed_) {
      if (r.x0 < o.x1 && o.x0 < r.x1 && r.y0 < o.y1 && o.y0 < r.y1) return false;
    }
    placed_.push_back(r);
    outX = x;
    outY = y;
    return true;
  }
  // The nearest free place above or below (x, y), or, with `upOnly`, above it.
  bool PlaceNear(double x, double y, double size, size_t chars, double& outX, double& outY,
                 bool upOnly = false) {
    for (int k = 0; k < 12; ++k) {
      const double step = (size + 2) * ((k + 1) / 2);
      const double dy = upOnly ? -(size + 2) * k : (k % 2 ? step : -step);
      if (Place(x, y + dy, size, chars, outX, outY)) return true;
    }
    return false;
  }

 private:
  struct Rect {
    double x0, y0, x1, y1;
  };
  std::vector<Rect> placed_;
};

}  // namespace

std::vector<int> ChooseHelperFrames(int start, int end, int count) {
  std::vector<int> frames;
  const int n = end - start;
  if (count <= 0) return frames;
  if (n <= 0) return {start};
  for (int k = 1; k <= count; ++k) {
    const int f = start + static_cast<int>(std::lround(static_cast<double>(n) * k / (count + 1)));
    if (frames.empty() || frames.back() != f) frames.push_back(f);
  }
  return frames;
}

std::string RenderTopView(const Simulation& sim, const SvgOptions& options) {
  const int W = options.width, H = options.height;
  const double legendW = 330;
  const double plotLeft = 24, plotTop = 78, plotW = W - legendW - 48, plotH = H - plotTop - 24;
  const int start = std::max(sim.StartFrame(), options.firstFrame);
  const int last = std::min(sim.StartFrame() + std::max(sim.StepsDone(), 1) - 1, options.lastFrame);
  const auto& tracks = sim.Tracks();
  const auto& behaviors = sim.Behaviors();

  // Roles of the nodes that behaviors follow.
  std::map<const SceneNode*, Role> roles;
  std::map<std::string, Role> rolesByName;
  {
    std::vector<int> probe = {start, last};
    for (const HelperFrame& h : sim.Helpers()) probe.push_back(h.frame);
    for (int b : sim.BehaviorsInUse()) {
      for (int f : probe) {
        SceneNode* node = FollowedNode(behaviors[b], f * GetTicksPerFrame());
        if (!node) continue;
        const bool formation = behaviors[b].className == "FormationBehavior";
        Role& r = rolesByName[node->NameOfNode()];
        const std::string text = (formation ? "leader of " : "target of ") + behaviors[b].name;
        if (r.text.find(text) == std::string::npos) r.text += (r.text.empty() ? "" : ", ") + text;
        if (r.kind == 0) r.kind = formation ? 1 : 2;
      }
    }
  }

  // Colours: agents by their first behavior, shades within it; followed nodes by role.
  std::vector<Rgb> agentColour(sim.AgentCount(), Rgb{0.62f, 0.64f, 0.68f});
  std::map<int, Rgb> behaviorColour;
  {
    std::map<std::string, int> perClass;
    std::map<int, std::vector<int>> groups;
    for (int i = 0; i < sim.AgentCount(); ++i) {
      if (!sim.AgentBehaviors(i).empty())
        groups[sim.AgentBehaviors(i).front().behavior].push_back(i);
    }
    for (int b : sim.BehaviorsInUse()) {
      const std::string& cls = behaviors[b].className;
      const int k = perClass[cls]++;
      const float base = (cls == "FormationBehavior" ? 205.0f
                          : cls == "PursuitBehavior" ? 18.0f
                                                     : 125.0f) +
                         47.0f * static_cast<float>(k);
      behaviorColour[b] = Hsl(base, 0.85f, 0.62f);
      const auto& members = groups[b];
      const int n = static_cast<int>(members.size());
      for (int j = 0; j < n; ++j) {
        const float u = n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) - 0.5f : 0.0f;
        agentColour[members[j]] = Hsl(base + u * 50.0f, 0.8f, j % 2 ? 0.68f : 0.56f);
      }
    }
  }
  const Rgb leaderColour{0.96f, 0.96f, 0.92f};
  const Rgb targetColour{0.96f, 0.38f, 0.62f};
  const Rgb plainColour{0.55f, 0.57f, 0.6f};
  auto trackColour = [&](const NodeTrack& t) {
    if (t.agent >= 0) return agentColour[t.agent];
    auto r = rolesByName.find(t.name);
    if (r == rolesByName.end()) return plainColour;
    return r->second.kind == 1 ? leaderColour : targetColour;
  };

  // What the picture must hold.
  Box world;
  for (const NodeTrack& t : tracks) {
    for (int f = start; f <= std::min(last, t.lastFrame); ++f) {
      const Point3 p = sim.TrackPosition(t, f);
      world.Add(p.x, p.y);
    }
  }
  for (const HelperFrame& h : sim.Helpers()) {
    for (const AgentDrawing& d : h.agentDraws) {
      if (d.call.kind == AgentCall::kDrawSphere) {
        world.Add(d.call.a.x - d.call.radius, d.call.a.y - d.call.radius);
        world.Add(d.call.a.x + d.call.radius, d.call.a.y + d.call.radius);
      } else {
        world.Add(d.call.a.x, d.call.a.y);
        world.Add(d.call.b.x, d.call.b.y);
      }
    }
    for (const BehaviorDrawing& bd : h.behaviorDraws) {
      for (const DrawOp& op : bd.ops) {
        for (const Point3& p : op.points) world.Add(p.x, p.y);
      }
    }
  }
  const View view(world, plotLeft, plotTop, plotW, plotH);

  std::string out;
  out.reserve(1 << 16);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(W) + "\" height=\"" +
         std::to_string(H) + "\" viewBox=\"0 0 " + std::to_string(W) + " " + std::to_string(H) +
         "\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#14171c\"/>\n";
  // Title.
  out += "<text x=\"24\" y=\"34\" " + std::string(kFont) +
         " font-size=\"22\" font-weight=\"bold\" fill=\"#e8eaed\">" + Escape(options.title) +
         " \u2014 top view (XY)</text>\n";
  {
    std::string sub = "frames " + std::to_string(start) + " to " + std::to_string(last) + ", " +
                      std::to_string(sim.AgentCount()) + " agents, " +
                      std::to_string(tracks.size()) + " nodes; +Y up";
    if (!sim.Helpers().empty()) {
      sub += "; helpers drawn at frames ";
      for (size_t i = 0; i < sim.Helpers().size(); ++i)
        sub += (i ? ", " : "") + std::to_string(sim.Helpers()[i].frame);
    }
    out += "<text x=\"24\" y=\"58\" " + std::string(kFont) + " font-size=\"13\" fill=\"#9aa0a6\">" +
           Escape(sub) + "</text>\n";
  }
  // Plot area and grid.
  out += "<rect x=\"" + Num(plotLeft) + "\" y=\"" + Num(plotTop) + "\" width=\"" + Num(plotW) +
         "\" height=\"" + Num(plotH) + "\" fill=\"#1f242b\" stroke=\"#3a4049\"/>\n";
  const double gridStep = NiceLength(std::max(view.WorldW(), view.WorldH()) / 8.0);
  {
    std::string grid;
    const double x0 = plotLeft, x1 = plotLeft + plotW, y0 = plotTop, y1 = plotTop + plotH;
    const double wx0 = view.MinX() - (view.Left() - plotLeft) / view.Scale();
    const double wx1 = wx0 + plotW / view.Scale();
    const double wy1 = view.MaxY() + (view.Top() - plotTop) / view.Scale();
    const double wy0 = wy1 - plotH / view.Scale();
    for (double gx = std::ceil(wx0 / gridStep) * gridStep; gx <= wx1; gx += gridStep) {
      const double x = view.X(gx);
      grid += "M" + Num(x) + "," + Num(y0) + " L" + Num(x) + "," + Num(y1) + " ";
    }
    for (double gy = std::ceil(wy0 / gridStep) * gridStep; gy <= wy1; gy += gridStep) {
      const double y = view.Y(gy);
      grid += "M" + Num(x0) + "," + Num(y) + " L" + Num(x1) + "," + Num(y) + " ";
    }
    out += "<path d=\"" + grid + "\" fill=\"none\" stroke=\"#2c333c\" stroke-width=\"1\"/>\n";
    if (wx0 <= 0 && wx1 >= 0)
      out += "<path d=\"M" + Num(view.X(0)) + "," + Num(y0) + " L" + Num(view.X(0)) + "," +
             Num(y1) + "\" stroke=\"#3b4450\" stroke-width=\"1.2\"/>\n";
    if (wy0 <= 0 && wy1 >= 0)
      out += "<path d=\"M" + Num(x0) + "," + Num(view.Y(0)) + " L" + Num(x1) + "," +
             Num(view.Y(0)) + "\" stroke=\"#3b4450\" stroke-width=\"1.2\"/>\n";
  }

  // Paths.
  for (const NodeTrack& t : tracks) {
    const int end = std::min(last, t.lastFrame);
    if (end < start) continue;
    // Points closer than a pixel to the last one drawn add nothing to the picture.
    std::string d;
    double lastX = 0, lastY = 0;
    for (int f = start; f <= end; ++f) {
      const Point3 p = sim.TrackPosition(t, f);
      const double x = view.X(p.x), y = view.Y(p.y);
      if (f != start && f != end && std::hypot(x - lastX, y - lastY) < 0.8) continue;
      d += (f == start ? "M" : " L") + Num(x) + "," + Num(y);
      lastX = x;
      lastY = y;
    }
    const bool followed = t.agent < 0 && rolesByName.count(t.name);
    const Rgb c = trackColour(t);
    if (followed)
      out += "<path d=\"" + d + "\" " +
             Stroke(c, 2.4, "stroke-dasharray=\"9 5\" stroke-opacity=\"0.9\"") + "/>\n";
    else
      out += "<path d=\"" + d + "\" " +
             Stroke(c, t.agent >= 0 ? 1.6 : 1.4, "stroke-opacity=\"0.85\"") + "/>\n";
  }

  // Labels go where they overlap no other label; the names at the ends of the paths come first.
  Labels labels;
  std::string labelText;
  for (const NodeTrack& t : tracks) {
    const int end = std::min(last, t.lastFrame);
    if (end < start) continue;
    const Point3 p = sim.TrackPosition(t, end);
    const double x = view.X(p.x), y = view.Y(p.y);
    const Rgb c = trackColour(t);
    double lx = 0, ly = 0;
    if (labels.PlaceNear(x + 9, y + 4, 11, t.name.size(), lx, ly)) {
      if (std::fabs(ly - (y + 4)) > 1)
        labelText += "<path d=\"M" + Num(x + 3) + "," + Num(y) + " L" + Num(lx - 2) + "," +
                     Num(ly - 4) + "\" " + Stroke(c, 0.7, "stroke-opacity=\"0.7\"") + "/>\n";
      labelText += "<text x=\"" + Num(lx) + "\" y=\"" + Num(ly) + "\" " + kFont +
                   " font-size=\"11\" fill=\"" + Hex(c) + "\">" + Escape(t.name) + "</text>\n";
    }
  }
  for (const HelperFrame& h : sim.Helpers()) {
    // The frame's number above the highest node at that frame.
    double topX = 0, topY = 1e300;
    for (const NodeTrack& t : tracks) {
      if (h.frame > t.lastFrame) continue;
      const Point3 p = sim.TrackPosition(t, h.frame);
      if (view.Y(p.y) < topY) {
        topY = view.Y(p.y);
        topX = view.X(p.x);
      }
    }
    const std::string text = "frame " + std::to_string(h.frame);
    double lx = 0, ly = 0;
    if (topY < 1e299 &&
        labels.PlaceNear(topX - text.size() * 3.6, topY - 14, 12, text.size(), lx, ly, true))
      labelText += "<text x=\"" + Num(lx) + "\" y=\"" + Num(ly) + "\" " + kFont +
                   " font-size=\"12\" font-weight=\"bold\" fill=\"#ffd54f\">" + text + "</text>\n";
  }

  // Agents and followed nodes at regular frames, the frames written beside the followed nodes.
  const int step = NiceFrameStep(last - start);
  // Past a few hundred agents the marks would only cover the paths.
  const bool marks = sim.AgentCount() <= kMaxMarkedAgents;
  for (const NodeTrack& t : tracks) {
    if (t.agent >= 0 && !marks) continue;
    const int end = std::min(last, t.lastFrame);
    const bool followed = t.agent < 0 && rolesByName.count(t.name);
    const Rgb c = trackColour(t);
    for (int f = start; f <= end; f += step) {
      const Point3 p = sim.TrackPosition(t, f);
      const double x = view.X(p.x), y = view.Y(p.y);
      if (t.agent >= 0) {
        const Point3 h = sim.AgentTransform(t.agent, f).GetRow(0);
        out += "<path d=\"" + Triangle(x, y, h.x, h.y, 6.0) + "\" fill=\"" + Hex(c) +
               "\" fill-opacity=\"0.8\" stroke=\"#14171c\" stroke-width=\"0.6\"/>\n";
      } else if (followed) {
        out += "<circle cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"3.2\" fill=\"" + Hex(c) +
               "\"/>\n";
        const std::string text = std::to_string(f);
        double lx = 0, ly = 0;
        if (labels.Place(x + 6, y - 6, 11, text.size(), lx, ly))
          labelText += "<text x=\"" + Num(lx) + "\" y=\"" + Num(ly) + "\" " + kFont +
                       " font-size=\"11\" fill=\"#c8ccd2\">" + text + "</text>\n";
      }
    }
  }

  // Helpers, frame by frame: where every node stood, then what the behaviors drew over it.
  for (const HelperFrame& h : sim.Helpers()) {
    // Spokes from each leader to the agents of its formation show the formation's shape.
    for (int b : sim.BehaviorsInUse()) {
      if (behaviors[b].className != "FormationBehavior") continue;
      SceneNode* leader = FollowedNode(behaviors[b], h.frame * GetTicksPerFrame());
      if (!leader) continue;
      const Point3 l = sim.TransformAt(leader, h.frame * GetTicksPerFrame()).GetTrans();
      std::string d;
      for (int i = 0; i < sim.AgentCount(); ++i) {
        bool member = false;
        for (const SimAssignment& a : sim.AgentBehaviors(i)) member = member || a.behavior == b;
        if (!member || !sim.AgentAlive(i) || h.frame > sim.Frame()) continue;
        const Point3 p = sim.AgentPosition(i, h.frame);
        d += "M" + Num(view.X(l.x)) + "," + Num(view.Y(l.y)) + " L" + Num(view.X(p.x)) + "," +
             Num(view.Y(p.y)) + " ";
      }
      if (!d.empty())
        out +=
            "<path d=\"" + d +
            "\" fill=\"none\" stroke=\"#ffffff\" stroke-opacity=\"0.6\" stroke-width=\"1.3\"/>\n";
    }
    for (const NodeTrack& t : tracks) {
      if (h.frame > t.lastFrame) continue;
      const Point3 p = sim.TrackPosition(t, h.frame);
      const double x = view.X(p.x), y = view.Y(p.y);
      if (t.agent >= 0) {
        const Point3 hd = sim.AgentTransform(t.agent, h.frame).GetRow(0);
        out += "<path d=\"" + Triangle(x, y, hd.x, hd.y, 7.5) + "\" fill=\"" + Hex(trackColour(t)) +
               "\" stroke=\"#ffffff\" stroke-width=\"1\"/>\n";
      } else {
        out += "<circle cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"4.5\" fill=\"" +
               Hex(trackColour(t)) + "\" stroke=\"#14171c\" stroke-width=\"1\"/>\n";
      }
    }
    for (const BehaviorDrawing& bd : h.behaviorDraws) {
      Rgb colour{1, 1, 1};
      Matrix3 tm;
      for (const DrawOp& op : bd.ops) {
        if (op.kind == DrawOp::kSetColor && op.colorKind == 0) colour = FromPoint(op.colour);
        if (op.kind == DrawOp::kSetTransform) tm = op.transform;
        if (op.kind != DrawOp::kPolyline || op.points.empty()) continue;
        std::string d;
        for (size_t k = 0; k < op.points.size(); ++k) {
          const Point3 p = op.points[k] * tm;
          d += (k ? " L" : "M") + Num(view.X(p.x)) + "," + Num(view.Y(p.y));
        }
        if (op.closed) d += " Z";
        HaloPath(out, d, colour, 1.3);
      }
    }
    for (const AgentDrawing& ad : h.agentDraws) {
      const AgentCall& c = ad.call;
      const Rgb colour = FromPoint(c.colour);
      if (c.kind == AgentCall::kDrawSphere) {
        const double r = std::max(1.5, c.radius * view.Scale());
        const double x = view.X(c.a.x), y = view.Y(c.a.y);
        const std::string d = "M" + Num(x - r) + "," + Num(y) + " A" + Num(r) + "," + Num(r) +
                              " 0 1 0 " + Num(x + r) + "," + Num(y) + " A" + Num(r) + "," + Num(r) +
                              " 0 1 0 " + Num(x - r) + "," + Num(y) + " Z";
        HaloPath(out, d, colour, 1.4);
      } else if (c.kind == AgentCall::kDrawVector) {
        const double x0 = view.X(c.a.x), y0 = view.Y(c.a.y), x1 = view.X(c.b.x), y1 = view.Y(c.b.y);
        const double len = std::hypot(x1 - x0, y1 - y0);
        std::string d = "M" + Num(x0) + "," + Num(y0) + " L" + Num(x1) + "," + Num(y1);
        if (len > 2) {
          const double ux = (x1 - x0) / len, uy = (y1 - y0) / len, head = std::min(7.0, len * 0.45);
          d += " M" + Num(x1 - ux * head - uy * head * 0.5) + "," +
               Num(y1 - uy * head + ux * head * 0.5) + " L" + Num(x1) + "," + Num(y1) + " L" +
               Num(x1 - ux * head + uy * head * 0.5) + "," + Num(y1 - uy * head - ux * head * 0.5);
        }
        HaloPath(out, d, colour, 1.6, "stroke-linecap=\"round\"");
      }
    }
  }

  // Names last, over everything.
  for (const NodeTrack& t : tracks) {
    const int end = std::min(last, t.lastFrame);
    if (end < start) continue;
    const Point3 p = sim.TrackPosition(t, end);
    const double x = view.X(p.x), y = view.Y(p.y);
    const Rgb c = trackColour(t);
    if (t.agent >= 0) {
      const Point3 hd = sim.AgentTransform(t.agent, end).GetRow(0);
      out += "<path d=\"" + Triangle(x, y, hd.x, hd.y, 8.0) + "\" fill=\"" + Hex(c) +
             "\" stroke=\"#14171c\" stroke-width=\"1\"/>\n";
    } else {
      out += "<rect x=\"" + Num(x - 4) + "\" y=\"" + Num(y - 4) +
             "\" width=\"8\" height=\"8\" fill=\"" + Hex(c) + "\"/>\n";
    }
  }
  out += labelText;

  // Scale bar.
  {
    const double length = NiceLength(view.WorldW() / 6.0);
    const double px = length * view.Scale();
    const double x = plotLeft + 18, y = plotTop + plotH - 20;
    out += "<rect x=\"" + Num(x - 8) + "\" y=\"" + Num(y - 24) + "\" width=\"" + Num(px + 16) +
           "\" height=\"36\" fill=\"#14171c\" fill-opacity=\"0.7\" rx=\"4\"/>\n";
    out += "<path d=\"M" + Num(x) + "," + Num(y - 5) + " L" + Num(x) + "," + Num(y) + " L" +
           Num(x + px) + "," + Num(y) + " L" + Num(x + px) + "," + Num(y - 5) +
           "\" fill=\"none\" stroke=\"#e8eaed\" stroke-width=\"2\"/>\n";
    char label[64];
    std::snprintf(label, sizeof label, "%g units", length);
    out += "<text x=\"" + Num(x + px / 2) + "\" y=\"" + Num(y - 9) + "\" " + kFont +
           " font-size=\"12\" fill=\"#e8eaed\" text-anchor=\"middle\">" + label + "</text>\n";
  }

  // Legend.
  {
    const double lx = W - legendW - 4, ly = plotTop;
    double y = ly + 26;
    out += "<rect x=\"" + Num(lx) + "\" y=\"" + Num(ly) + "\" width=\"" + Num(legendW - 20) +
           "\" height=\"" + Num(plotH) + "\" fill=\"#1b1f25\" stroke=\"#3a4049\" rx=\"6\"/>\n";
    auto heading = [&](const std::string& text) {
      out += "<text x=\"" + Num(lx + 14) + "\" y=\"" + Num(y) + "\" " + kFont +
             " font-size=\"14\" font-weight=\"bold\" fill=\"#e8eaed\">" + Escape(text) +
             "</text>\n";
      y += 20;
    };
    auto item = [&](const std::string& swatch, const std::string& text, const std::string& colour) {
      out += swatch;
      out += "<text x=\"" + Num(lx + 48) + "\" y=\"" + Num(y + 4) + "\" " + kFont +
             " font-size=\"12\" fill=\"" + colour + "\">" + Escape(text) + "</text>\n";
      y += 18;
    };
    auto lineSwatch = [&](const Rgb& c, const std::string& extra) {
      return "<path d=\"M" + Num(lx + 14) + "," + Num(y) + " L" + Num(lx + 40) + "," + Num(y) +
             "\" " + Stroke(c, 2.4, extra) + "/>\n";
    };
    const double bottom = ly + plotH - 12;

    heading("Behaviors");
    for (int b : sim.BehaviorsInUse()) {
      int users = 0;
      for (int i = 0; i < sim.AgentCount(); ++i) {
        for (const SimAssignment& a : sim.AgentBehaviors(i)) users += a.behavior == b ? 1 : 0;
      }
      const std::string kind = behaviors[b].className == "FormationBehavior" ? "formation"
                               : behaviors[b].className == "PursuitBehavior"
                                   ? "pursuit"
                                   : behaviors[b].className;
      item(lineSwatch(behaviorColour[b], ""),
           behaviors[b].name + " (" + kind + ", " + std::to_string(users) + " agent" +
               (users == 1 ? "" : "s") + ")",
           "#d6d9de");
    }
    if (!options.summary.empty()) {
      y += 8;
      heading("Outcome");
      for (const std::string& line : options.summary) {
        out += "<text x=\"" + Num(lx + 14) + "\" y=\"" + Num(y + 4) + "\" " + kFont +
               " font-size=\"12\" fill=\"#d6d9de\">" + Escape(line) + "</text>\n";
        y += 18;
      }
    }
    y += 8;
    heading("Agents");
    int shown = 0;
    const int maxAgents = 22;
    for (int i = 0; i < sim.AgentCount(); ++i) {
      if (y > bottom - 200) break;
      if (shown == maxAgents) {
        item("", "and " + std::to_string(sim.AgentCount() - shown) + " more", "#9aa0a6");
        break;
      }
      std::string uses;
      for (const SimAssignment& a : sim.AgentBehaviors(i))
        uses += (uses.empty() ? "" : ", ") + behaviors[a.behavior].name;
      item(lineSwatch(agentColour[i], ""),
           sim.AgentName(i) + (uses.empty() ? "" : "  \u2192 " + uses), Hex(agentColour[i]));
      ++shown;
    }
    y += 8;
    bool anyPlain = false;
    for (const NodeTrack& t : tracks) anyPlain = anyPlain || t.agent < 0;
    if (anyPlain) {
      heading("Other nodes");
      for (const NodeTrack& t : tracks) {
        if (t.agent >= 0 || y > bottom - 150) continue;
        auto r = rolesByName.find(t.name);
        const bool followed = r != rolesByName.end();
        item(lineSwatch(trackColour(t), followed ? "stroke-dasharray=\"6 3\"" : ""),
             t.name + (followed ? " (" + r->second.text + ")" : ""), Hex(trackColour(t)));
      }
      y += 8;
    }
    heading("Marks");
    item("<path d=\"" + Triangle(lx + 27, y, 1, 0, 6) + "\" fill=\"#c8ccd2\"/>\n",
         "agent, every " + std::to_string(step) + " frames (heading)", "#d6d9de");
    item("<circle cx=\"" + Num(lx + 27) + "\" cy=\"" + Num(y) + "\" r=\"3.2\" fill=\"#c8ccd2\"/>\n",
         "followed node, every " + std::to_string(step) + " frames", "#d6d9de");
    if (!sim.Helpers().empty())
      item("<path d=\"" + Triangle(lx + 27, y, 1, 0, 7.5) +
               "\" fill=\"#c8ccd2\" stroke=\"#ffffff\"/>\n",
           "where each stood at a helper frame", "#d6d9de");
    // Helper kinds, in the colours they were drawn in.
    std::vector<std::pair<std::string, Rgb>> seen;
    auto note = [&](const std::string& what, const Rgb& c) {
      for (auto& [w, col] : seen) {
        if (w == what && Hex(col) == Hex(c)) return;
      }
      seen.emplace_back(what, c);
    };
    for (const HelperFrame& h : sim.Helpers()) {
      for (const BehaviorDrawing& bd : h.behaviorDraws) {
        Rgb colour{1, 1, 1};
        for (const DrawOp& op : bd.ops) {
          if (op.kind == DrawOp::kSetColor && op.colorKind == 0) colour = FromPoint(op.colour);
          if (op.kind == DrawOp::kPolyline)
            note("formation place (" + behaviors[bd.behavior].name + ")", colour);
        }
      }
      for (const AgentDrawing& ad : h.agentDraws) {
        const auto& uses = sim.AgentBehaviors(ad.agent);
        const std::string by =
            uses.size() == 1 ? " (" + behaviors[uses.front().behavior].name + ")" : "";
        note(ad.call.kind == AgentCall::kDrawSphere ? "goal sphere" + by : "force vector" + by,
             FromPoint(ad.call.colour));
      }
    }
    if (!seen.empty()) {
      y += 8;
      heading("Helpers");
      for (const auto& [what, c] : seen) {
        if (y > bottom) break;
        std::string swatch;
        if (what.rfind("force", 0) == 0) {
          swatch = "<path d=\"M" + Num(lx + 14) + "," + Num(y) + " L" + Num(lx + 40) + "," +
                   Num(y) + " M" + Num(lx + 34) + "," + Num(y - 4) + " L" + Num(lx + 40) + "," +
                   Num(y) + " L" + Num(lx + 34) + "," + Num(y + 4) + "\" " + Stroke(c, 1.8) +
                   "/>\n";
        } else if (what.rfind("goal", 0) == 0) {
          swatch = "<circle cx=\"" + Num(lx + 27) + "\" cy=\"" + Num(y) + "\" r=\"6\" " +
                   Stroke(c, 1.5) + "/>\n";
        } else {
          swatch = "<circle cx=\"" + Num(lx + 27) + "\" cy=\"" + Num(y) + "\" r=\"6\" " +
                   Stroke(c, 1.3) + "/>" + "<path d=\"M" + Num(lx + 21) + "," + Num(y) + " L" +
                   Num(lx + 33) + "," + Num(y) + " M" + Num(lx + 27) + "," + Num(y - 6) + " L" +
                   Num(lx + 27) + "," + Num(y + 6) + "\" " + Stroke(c, 1.0) + "/>\n";
        }
        if (Luminance(c) < 0.25f)
          swatch = "<circle cx=\"" + Num(lx + 27) + "\" cy=\"" + Num(y) +
                   "\" r=\"9\" fill=\"#ffffff\" fill-opacity=\"0.25\"/>" + swatch;
        item(swatch, what, "#d6d9de");
      }
    }
  }
  out += "</svg>\n";
  return out;
}

}  // namespace hostsim
