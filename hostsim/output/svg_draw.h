// The drawing blocks of the top view: colours, numbers as SVG writes them,
// the view from world to picture, shapes and halos, labels that do not pile
// up, and paths simplified to what the picture's resolution shows.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geom.h"
#include "hostsim/sim/known_behaviors.h"

namespace hostsim {
namespace svg {

struct Rgb {
  float r = 1, g = 1, b = 1;
};

inline std::string Hex(const Rgb& c) {
  auto byte = [](float v) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  return buf;
}

inline Rgb FromPoint(const Point3& p) { return Rgb{p.x, p.y, p.z}; }

inline Rgb Hsl(float h, float s, float l) {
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

inline float Luminance(const Rgb& c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

inline std::string Num(double v) {
  if (!std::isfinite(v)) v = 0.0;
  char buf[48];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  std::string s(buf, r.ptr);
  if (s == "-0.0") s = "0.0";
  return s;
}

// A round length near `v`: 1, 2 or 5 times a power of ten.
inline double NiceLength(double v) {
  if (!(v > 0)) return 1.0;
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  const double m = v / p;
  return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * p;
}

inline int NiceFrameStep(int frames) {
  const int target = std::max(1, frames / 10);
  for (int s : {1, 2, 5, 10, 15, 20, 25, 30, 40, 50, 60, 100, 120, 150, 200, 250, 300, 500, 1000}) {
    if (s >= target) return s;
  }
  return static_cast<int>(NiceLength(target));
}

// Calls line(g) for every whole multiple g of `step` in [lo, hi], counted rather than added up,
// so that it ends for any finite coordinates: none where the step is lost in their rounding, and
// none when more than `most` would be drawn.
template <typename Line>
void ForGridLines(double lo, double hi, double step, Line&& line, int most = 200) {
  if (!(step > 0) || !std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return;
  const double first = std::ceil(lo / step), last = std::floor(hi / step);
  if (!std::isfinite(first) || !std::isfinite(last) || last - first >= most) return;
  if (lo + step == lo || hi + step == hi) return;
  for (int n = 0; n < most && first + n <= last; ++n) line((first + n) * step);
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
    // Far from the origin a span shorter than the coordinates' precision would not show.
    const double far =
        std::max({std::fabs(b.minX), std::fabs(b.maxX), std::fabs(b.minY), std::fabs(b.maxY)});
    const double span = std::max({w, h, 1e-3, far * 1e-6});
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
  // How the first behavior seen to follow the node measures its agents: a leader (kPlace) or a
  // target (kTarget).
  DistanceKind kind = DistanceKind::kNone;
};

constexpr int kMaxMarkedAgents = 300;

const char* kFont = "font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\"";

inline std::string Stroke(const Rgb& c, double width, const std::string& extra = "") {
  return "fill=\"none\" stroke=\"" + Hex(c) + "\" stroke-width=\"" + Num(width) + "\"" +
         (extra.empty() ? "" : " " + extra);
}

// A helper stroke over a light outline, so that every colour a behavior draws in shows on the
// dark background: the darker the colour, the stronger the outline.
inline void HaloPath(std::string& out, const std::string& d, const Rgb& c, double width,
                     const std::string& extra = "") {
  out += "<path d=\"" + d + "\" fill=\"none\" stroke=\"#ffffff\" stroke-opacity=\"" +
         std::string(Luminance(c) < 0.25f ? "0.55" : "0.3") + "\" stroke-width=\"" +
         Num(width + 2.2) + "\" stroke-linejoin=\"round\"" + (extra.empty() ? "" : " " + extra) +
         "/>\n";
  out += "<path d=\"" + d + "\" " + Stroke(c, width, extra) + " stroke-linejoin=\"round\"/>\n";
}

// The path of a goal sphere seen from above: a circle of radius r about (x, y).
inline std::string CirclePath(double x, double y, double r) {
  return "M" + Num(x - r) + "," + Num(y) + " A" + Num(r) + "," + Num(r) + " 0 1 0 " + Num(x + r) +
         "," + Num(y) + " A" + Num(r) + "," + Num(r) + " 0 1 0 " + Num(x - r) + "," + Num(y) + " Z";
}

// The path of a force vector from (x0, y0) to (x1, y1), with its head.
inline std::string VectorPath(double x0, double y0, double x1, double y1) {
  const double len = std::hypot(x1 - x0, y1 - y0);
  std::string d = "M" + Num(x0) + "," + Num(y0) + " L" + Num(x1) + "," + Num(y1);
  if (len > 2) {
    const double ux = (x1 - x0) / len, uy = (y1 - y0) / len, head = std::min(7.0, len * 0.45);
    d += " M" + Num(x1 - ux * head - uy * head * 0.5) + "," +
         Num(y1 - uy * head + ux * head * 0.5) + " L" + Num(x1) + "," + Num(y1) + " L" +
         Num(x1 - ux * head + uy * head * 0.5) + "," + Num(y1 - uy * head - ux * head * 0.5);
  }
  return d;
}

inline std::string Triangle(double x, double y, double hx, double hy, double size) {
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

// Text boxes already placed, so that labels do not cover each other. A grid of cells finds the
// boxes near a new one, so that placing a label costs the same with ten labels or ten thousand.
class Labels {
 public:
  // Places a label of `chars` characters with its baseline start at (x, y) unless it would overlap
  // one already placed.
  bool Place(double x, double y, double size, size_t chars, double& outX, double& outY) {
    const Rect r{x, y - size, x + size * 0.6 * static_cast<double>(chars), y + size * 0.25};
    if (Overlaps(r)) return false;
    Add(r);
    outX = x;
    outY = y;
    return true;
  }
  // Keeps labels off a box that is no label (a mark).
  void Block(double x0, double y0, double x1, double y1) { Add(Rect{x0, y0, x1, y1}); }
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
  static constexpr double kCell = 48;
  static long long Key(long long cx, long long cy) { return cx * 1000003LL + cy; }
  template <typename F>
  void ForCells(const Rect& r, F&& f) const {
    const auto lo = [](double v) { return static_cast<long long>(std::floor(v / kCell)); };
    for (long long cx = lo(r.x0); cx <= lo(r.x1); ++cx)
      for (long long cy = lo(r.y0); cy <= lo(r.y1); ++cy) f(Key(cx, cy));
  }
  bool Overlaps(const Rect& r) const {
    if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(r.x1) ||
        !std::isfinite(r.y1))
      return true;
    bool hit = false;
    ForCells(r, [&](long long key) {
      auto it = cells_.find(key);
      if (hit || it == cells_.end()) return;
      for (int i : it->second) {
        const Rect& o = placed_[i];
        if (r.x0 < o.x1 && o.x0 < r.x1 && r.y0 < o.y1 && o.y0 < r.y1) {
          hit = true;
          return;
        }
      }
    });
    return hit;
  }
  void Add(const Rect& r) {
    const int i = static_cast<int>(placed_.size());
    placed_.push_back(r);
    ForCells(r, [&](long long key) { cells_[key].push_back(i); });
  }
  std::vector<Rect> placed_;
  std::unordered_map<long long, std::vector<int>> cells_;
};

// Keeps the points of a path that its picture shows: those that stray more than `tolerance`
// pixels from the straight line between the points kept around them (Douglas and Peucker's
// simplification). The first and the last point are always kept.
inline std::vector<std::pair<double, double>> Simplify(
    const std::vector<std::pair<double, double>>& pts, double tolerance) {
  const size_t n = pts.size();
  if (n <= 2) return pts;
  std::vector<char> keep(n, 0);
  keep[0] = keep[n - 1] = 1;
  std::vector<std::pair<size_t, size_t>> spans = {{0, n - 1}};
  while (!spans.empty()) {
    const auto [a, b] = spans.back();
    spans.pop_back();
    if (b <= a + 1) continue;
    const double ax = pts[a].first, ay = pts[a].second;
    const double dx = pts[b].first - ax, dy = pts[b].second - ay;
    const double len = std::hypot(dx, dy);
    double worst = -1;
    size_t at = a;
    for (size_t i = a + 1; i < b; ++i) {
      const double px = pts[i].first - ax, py = pts[i].second - ay;
      const double d = len > 0 ? std::fabs(px * dy - py * dx) / len : std::hypot(px, py);
      if (d > worst) {
        worst = d;
        at = i;
      }
    }
    if (worst > tolerance) {
      keep[at] = 1;
      spans.push_back({a, at});
      spans.push_back({at, b});
    }
  }
  std::vector<std::pair<double, double>> out;
  for (size_t i = 0; i < n; ++i)
    if (keep[i]) out.push_back(pts[i]);
  return out;
}

}  // namespace svg
}  // namespace hostsim
