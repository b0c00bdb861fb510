// The top view of a run, in SVG. World XY maps to the picture with +Y up;
// Z is dropped.
#include "hostsim/output/svg_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "hostsim/output/run_distances.h"
#include "json_text.h"
#include "svg_draw.h"

namespace hostsim {

using namespace svg;

std::string PictureName(const std::string& name) {
  const std::string cut = Ellipsized(name, kPictureNameChars);
  // Only characters beyond ASCII can be written right to left or steer the direction (the
  // ellipsis does neither).
  const std::string_view kept(cut.data(), cut.size() - (cut.size() == name.size() ? 0 : 3));
  const bool plain = std::all_of(kept.begin(), kept.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return plain ? cut : BidiIsolated(cut);
}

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

namespace {

// What every phase of the picture reads, and the picture as it grows. The phases write in the
// order RenderTopView calls them; labels are placed as they come and written after the marks.
struct TopView {
  TopView(const Simulation& sim, const SvgOptions& options);

  Rgb TrackColour(const NodeTrack& t) const;
  // Whether an agent's helpers, its mark where it stood and its spoke are drawn at a frame where
  // the nodes stood.
  bool Shown(int agent, int frame) const {
    auto at = shownAt.find(frame);
    return at == shownAt.end() || at->second[agent] != 0;
  }
  // Whether an agent has its regular mark at frame `f` (one of every `step`).
  bool Marked(int agent, int f) const {
    return marks && markedAt[static_cast<std::size_t>((f - start) / step) * sim.AgentCount() +
                             static_cast<std::size_t>(agent)] != 0;
  }

  const Simulation& sim;
  const SvgOptions& options;
  const std::vector<NodeTrack>& tracks;
  const std::vector<SimBehavior>& behaviors;
  const int W, H;
  const double legendW = 330;
  const double plotLeft = 24, plotTop = 78, plotW, plotH;
  const int start, last;  // the frames drawn

  std::map<std::string, Role> rolesByName;  // the nodes that behaviors follow
  // Agents by their first behavior, shades within it; followed nodes by role.
  std::vector<Rgb> agentColour;
  std::map<int, Rgb> behaviorColour;
  const Rgb leaderColour{0.96f, 0.96f, 0.92f};
  const Rgb targetColour{0.96f, 0.38f, 0.62f};
  const Rgb plainColour{0.55f, 0.57f, 0.6f};

  View view{Box{}, 0, 0, 1, 1};  // world to picture, made once the world is known
  // Where every node stood is shown at the frames whose helpers were recorded, or, with none
  // recorded, at the frames they would have been recorded at.
  std::vector<int> standFrames;
  // At each of those frames, the agents whose helpers and marks are drawn there (by agent,
  // nonzero: drawn): those that fit, clear of the ones drawn before them, at most
  // kMaxMarkedAgents. `thinned` when some agent was left out at some frame.
  std::map<int, std::vector<char>> shownAt;
  // The strokes of the behaviors' own helpers drawn, by polyline, where they were thinned too.
  std::map<const BehaviorDrawing*, std::vector<char>> strokesShown;
  bool thinned = false;
  // A crowd's names go only where they cover nothing: past kMaxMarkedAgents agents, or once
  // the helpers had to be thinned.
  bool crowd = false;
  // Agents and followed nodes are marked every `step` frames; an agent where its mark is clear
  // of the others' at that frame (markedAt: by mark frame, then agent), and none past a few
  // hundred agents, whose marks would only cover the paths.
  int step = 1;
  bool marks = true;
  std::vector<char> markedAt;

  Labels labels;
  std::string labelText;  // the labels, written over everything else
  std::string out;
};

// ---------------------------------------------------------------- what the phases share

// Roles of the nodes that behaviors follow, at the frames drawn and the helper frames.
void FindRoles(TopView& v) {
  const Simulation& sim = v.sim;
  std::vector<int> probe = {v.start, v.last};
  for (const HelperFrame& h : sim.Helpers()) probe.push_back(h.frame);
  for (int b : sim.BehaviorsInUse()) {
    for (int f : probe) {
      SceneNode* node = FollowedNode(v.behaviors[b], f * GetTicksPerFrame());
      if (!node) continue;
      const KnownBehavior* known = FindKnownBehavior(v.behaviors[b].className);
      Role& r = v.rolesByName[node->NameOfNode()];
      const SimBehavior& by = v.behaviors[b];
      AddRole(r.text, RoleOf(SimBehavior{by.behavior, PictureName(by.name), by.className}));
      if (r.kind == DistanceKind::kNone && known) r.kind = known->distance;
    }
  }
}

// Colours: agents by their first behavior, shades within it.
void ChooseColours(TopView& v) {
  const Simulation& sim = v.sim;
  v.agentColour.assign(sim.AgentCount(), Rgb{0.62f, 0.64f, 0.68f});
  std::map<std::string, int> perClass;
  std::map<int, std::vector<int>> groups;
  for (int i = 0; i < sim.AgentCount(); ++i) {
    if (!sim.AgentBehaviors(i).empty()) groups[sim.AgentBehaviors(i).front().behavior].push_back(i);
  }
  for (int b : sim.BehaviorsInUse()) {
    const std::string& cls = v.behaviors[b].className;
    const int k = perClass[cls]++;
    const KnownBehavior* known = FindKnownBehavior(cls);
    const float base = static_cast<float>(known ? known->pictureHue : kOtherPictureHue) +
                       47.0f * static_cast<float>(k);
    v.behaviorColour[b] = Hsl(base, 0.85f, 0.62f);
    const auto& members = groups[b];
    const int n = static_cast<int>(members.size());
    for (int j = 0; j < n; ++j) {
      const float u = n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) - 0.5f : 0.0f;
      v.agentColour[members[j]] = Hsl(base + u * 50.0f, 0.8f, j % 2 ? 0.68f : 0.56f);
    }
  }
}

// What the picture must hold: every path over the frames drawn, and every helper.
Box WorldOf(const TopView& v) {
  Box world;
  for (const NodeTrack& t : v.tracks) {
    for (int f = v.start; f <= std::min(v.last, t.lastFrame); ++f) {
      const Point3 p = v.sim.TrackPosition(t, f);
      world.Add(p.x, p.y);
    }
  }
  for (const HelperFrame& h : v.sim.Helpers()) {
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
  return world;
}

// Marks placed so far in the picture, each to stay `clear` pixels from the others; a grid of cells
// `clear` wide finds those near a point.
class ClearMarks {
 public:
  explicit ClearMarks(double clear) : clear_(clear) {}
  // Whether a mark at (x, y) would stay clear of the others; `same` pixels around one placed
  // count as its own place (a shape drawn in several strokes).
  bool Clear(double x, double y, double same = -1) const {
    const double cx = std::floor(x / clear_), cy = std::floor(y / clear_);
    if (!std::isfinite(cx) || !std::isfinite(cy)) return false;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) {
        auto c = cells_.find(Key(cx + dx, cy + dy));
        if (c == cells_.end()) continue;
        for (const auto& [ox, oy] : c->second) {
          const double d = std::hypot(ox - x, oy - y);
          if (d < clear_ && d > same) return false;
        }
      }
    return true;
  }
  void Add(double x, double y) {
    cells_[Key(std::floor(x / clear_), std::floor(y / clear_))].emplace_back(x, y);
  }

 private:
  static long long Key(double cx, double cy) {
    return static_cast<long long>(cx) * 1000003LL + static_cast<long long>(cy);
  }
  double clear_;
  std::unordered_map<long long, std::vector<std::pair<double, double>>> cells_;
};

// A few marks over each other do not clutter a picture; past this many (or this share of the
// marks of a frame) the marks are thinned.
constexpr int kFewCovered = 4;
constexpr double kShareCovered = 0.1;

// The agents drawn at `frame` out of those alive there. Where the marks of more than a few would
// cover others, only those that fit, in order: each one whose mark lies at least `clear` pixels
// from every one drawn before it, at most `most` of them; `thinned` is set then.
std::vector<char> ClearOfEachOther(const TopView& v, int frame, double clear, int most,
                                   bool& thinned) {
  const Simulation& sim = v.sim;
  std::vector<char> drawn(sim.AgentCount(), 0), all(sim.AgentCount(), 0);
  ClearMarks placed(clear);
  int count = 0, alive = 0;
  for (const NodeTrack& t : v.tracks) {
    if (t.agent < 0 || frame > t.lastFrame) continue;
    ++alive;
    all[t.agent] = 1;
    const Point3 p = sim.TrackPosition(t, frame);
    const double x = v.view.X(p.x), y = v.view.Y(p.y);
    if (count >= most || !placed.Clear(x, y)) continue;
    drawn[t.agent] = 1;
    ++count;
    placed.Add(x, y);
  }
  const int covered = alive - count;
  if (alive <= most && covered <= std::max(kFewCovered, static_cast<int>(alive * kShareCovered)))
    return all;
  thinned = true;
  return drawn;
}

// The strokes a behavior drew at a helper frame that are drawn (nonzero), when more than a few
// would cover others: each where its centre stays clear of those drawn before it by the width of
// the largest, or shares the centre of one (a wire sphere's three circles). Empty when all are.
std::vector<char> StrokesThatFit(const View& view, const BehaviorDrawing& bd) {
  Matrix3 tm;
  double radius = 0;
  for (const DrawOp& op : bd.ops) {
    if (op.kind == DrawOp::kSetTransform) tm = op.transform;
    if (op.kind != DrawOp::kPolyline || op.points.empty()) continue;
    Box box;
    for (const Point3& point : op.points) {
      const Point3 p = point * tm;
      box.Add(view.X(p.x), view.Y(p.y));
    }
    if (!box.Empty())
      radius = std::max({radius, (box.maxX - box.minX) / 2, (box.maxY - box.minY) / 2});
  }
  std::vector<char> fits;
  int shapes = 0, covered = 0;
  tm = Matrix3();
  ClearMarks placed(std::clamp(2 * radius, 14.0, 48.0)), centres(1.0);
  for (const DrawOp& op : bd.ops) {
    if (op.kind == DrawOp::kSetTransform) tm = op.transform;
    if (op.kind != DrawOp::kPolyline || op.points.empty()) continue;
    double cx = 0, cy = 0;
    for (const Point3& point : op.points) {
      const Point3 p = point * tm;
      cx += view.X(p.x);
      cy += view.Y(p.y);
    }
    cx /= static_cast<double>(op.points.size());
    cy /= static_cast<double>(op.points.size());
    const bool shape = centres.Clear(cx, cy);  // a centre no stroke had before
    if (shape) {
      ++shapes;
      centres.Add(cx, cy);
    }
    const bool fit = placed.Clear(cx, cy, 1.0);
    if (fit) placed.Add(cx, cy);
    if (shape && !fit) ++covered;
    fits.push_back(fit ? 1 : 0);
  }
  if (covered <= std::max(kFewCovered, static_cast<int>(shapes * kShareCovered))) fits.clear();
  return fits;
}

// Thins the helpers, the marks where the agents stood and the regular marks to what the picture
// can show: a mark is drawn where it stays clear of the others drawn at its frame, by the size
// of a mark or, where the behaviors drew goal spheres, of the largest of them.
void ThinToWhatFits(TopView& v) {
  double radius = 0;
  for (const HelperFrame& h : v.sim.Helpers())
    for (const AgentDrawing& d : h.agentDraws)
      if (d.call.kind == AgentCall::kDrawSphere && std::isfinite(d.call.radius))
        radius = std::max(radius, static_cast<double>(d.call.radius) * v.view.Scale());
  const double clear = std::clamp(2 * radius, 14.0, 48.0);
  for (int frame : v.standFrames)
    v.shownAt[frame] = ClearOfEachOther(v, frame, clear, kMaxMarkedAgents, v.thinned);
  for (const HelperFrame& h : v.sim.Helpers())
    for (const BehaviorDrawing& bd : h.behaviorDraws) {
      std::vector<char> fits = StrokesThatFit(v.view, bd);
      if (fits.empty()) continue;
      v.thinned = true;
      v.strokesShown[&bd] = std::move(fits);
    }
  if (!v.marks) return;
  const int agents = v.sim.AgentCount();
  for (int f = v.start; f <= v.last; f += v.step) {
    bool thinned = false;  // regular marks are said to be thinned by their look alone
    const std::vector<char> drawn = ClearOfEachOther(v, f, 14.0, agents, thinned);
    v.markedAt.insert(v.markedAt.end(), drawn.begin(), drawn.end());
  }
}

TopView::TopView(const Simulation& s, const SvgOptions& o)
    : sim(s),
      options(o),
      tracks(s.Tracks()),
      behaviors(s.Behaviors()),
      W(o.width),
      H(o.height),
      plotW(W - legendW - 48),
      plotH(H - plotTop - 24),
      start(std::max(s.StartFrame(), o.firstFrame)),
      last(std::min(s.StartFrame() + std::max(s.StepsDone(), 1) - 1, o.lastFrame)) {
  FindRoles(*this);
  ChooseColours(*this);
  view = View(WorldOf(*this), plotLeft, plotTop, plotW, plotH);
  for (const HelperFrame& h : sim.Helpers()) standFrames.push_back(h.frame);
  if (standFrames.empty() && sim.StepsDone() > 0) standFrames = ChooseHelperFrames(start, last);
  step = NiceFrameStep(last - start);
  marks = sim.AgentCount() <= kMaxMarkedAgents;
  ThinToWhatFits(*this);
  crowd = sim.AgentCount() > kMaxMarkedAgents || thinned;
}

Rgb TopView::TrackColour(const NodeTrack& t) const {
  if (t.agent >= 0) return agentColour[t.agent];
  auto r = rolesByName.find(t.name);
  if (r == rolesByName.end()) return plainColour;
  return r->second.kind == DistanceKind::kPlace    ? leaderColour
         : r->second.kind == DistanceKind::kTarget ? targetColour
                                                   : plainColour;
}

// ---------------------------------------------------------------- the plot

// The picture's opening, its title and the line under it.
void DrawTitle(TopView& v) {
  const Simulation& sim = v.sim;
  std::string& out = v.out;
  out.reserve(1 << 16);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(v.W) +
         "\" height=\"" + std::to_string(v.H) + "\" viewBox=\"0 0 " + std::to_string(v.W) + " " +
         std::to_string(v.H) + "\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#14171c\"/>\n";
  out += "<text x=\"24\" y=\"34\" " + std::string(kFont) +
         " font-size=\"22\" font-weight=\"bold\" fill=\"#e8eaed\">" +
         EscapeMarkup(PictureName(v.options.title)) + " \u2014 top view (XY)</text>\n";
  std::string sub = "frames " + std::to_string(v.start) + " to " + std::to_string(v.last) + ", " +
                    std::to_string(sim.AgentCount()) + " agents, " +
                    std::to_string(v.tracks.size()) + " nodes; +Y up";
  if (!v.standFrames.empty()) {
    sub += sim.Helpers().empty() ? "; where each stood at frames " : "; helpers drawn at frames ";
    for (size_t i = 0; i < v.standFrames.size(); ++i)
      sub += (i ? ", " : "") + std::to_string(v.standFrames[i]);
    if (v.thinned) sub += " (thinned to the agents clear of each other)";
  }
  out += "<text x=\"24\" y=\"58\" " + std::string(kFont) + " font-size=\"13\" fill=\"#9aa0a6\">" +
         EscapeMarkup(sub) + "</text>\n";
}

// The plot area, its grid and the axes where they cross it.
void DrawGrid(TopView& v) {
  const View& view = v.view;
  const double plotLeft = v.plotLeft, plotTop = v.plotTop, plotW = v.plotW, plotH = v.plotH;
  std::string& out = v.out;
  out += "<rect x=\"" + Num(plotLeft) + "\" y=\"" + Num(plotTop) + "\" width=\"" + Num(plotW) +
         "\" height=\"" + Num(plotH) + "\" fill=\"#1f242b\" stroke=\"#3a4049\"/>\n";
  const double gridStep = NiceLength(std::max(view.WorldW(), view.WorldH()) / 8.0);
  std::string grid;
  const double x0 = plotLeft, x1 = plotLeft + plotW, y0 = plotTop, y1 = plotTop + plotH;
  const double wx0 = view.MinX() - (view.Left() - plotLeft) / view.Scale();
  const double wx1 = wx0 + plotW / view.Scale();
  const double wy1 = view.MaxY() + (view.Top() - plotTop) / view.Scale();
  const double wy0 = wy1 - plotH / view.Scale();
  ForGridLines(wx0, wx1, gridStep, [&](double gx) {
    const double x = view.X(gx);
    grid += "M" + Num(x) + "," + Num(y0) + " L" + Num(x) + "," + Num(y1) + " ";
  });
  ForGridLines(wy0, wy1, gridStep, [&](double gy) {
    const double y = view.Y(gy);
    grid += "M" + Num(x0) + "," + Num(y) + " L" + Num(x1) + "," + Num(y) + " ";
  });
  out += "<path d=\"" + grid + "\" fill=\"none\" stroke=\"#2c333c\" stroke-width=\"1\"/>\n";
  if (wx0 <= 0 && wx1 >= 0)
    out += "<path d=\"M" + Num(view.X(0)) + "," + Num(y0) + " L" + Num(view.X(0)) + "," + Num(y1) +
           "\" stroke=\"#3b4450\" stroke-width=\"1.2\"/>\n";
  if (wy0 <= 0 && wy1 >= 0)
    out += "<path d=\"M" + Num(x0) + "," + Num(view.Y(0)) + " L" + Num(x1) + "," + Num(view.Y(0)) +
           "\" stroke=\"#3b4450\" stroke-width=\"1.2\"/>\n";
}

// Every node's path over the frames drawn; the followed nodes' dashed.
void DrawPaths(TopView& v) {
  const View& view = v.view;
  for (const NodeTrack& t : v.tracks) {
    const int end = std::min(v.last, t.lastFrame);
    if (end < v.start) continue;
    // Points closer than a pixel to the last one kept add nothing to the picture, nor do those
    // that stray less than half a pixel from the line the others draw.
    std::vector<std::pair<double, double>> pts;
    double lastX = 0, lastY = 0;
    for (int f = v.start; f <= end; ++f) {
      const Point3 p = v.sim.TrackPosition(t, f);
      const double x = view.X(p.x), y = view.Y(p.y);
      const double dx = x - lastX, dy = y - lastY;
      if (f != v.start && f != end && dx * dx + dy * dy < 0.64) continue;
      pts.emplace_back(x, y);
      lastX = x;
      lastY = y;
    }
    std::string d;
    for (const auto& [x, y] : Simplify(pts, 0.5)) {
      d += d.empty() ? "M" : " L";
      d += Num(x) + "," + Num(y);
    }
    const bool followed = t.agent < 0 && v.rolesByName.count(t.name);
    const Rgb c = v.TrackColour(t);
    if (followed)
      v.out += "<path d=\"" + d + "\" " +
               Stroke(c, 2.4, "stroke-dasharray=\"9 5\" stroke-opacity=\"0.9\"") + "/>\n";
    else
      v.out += "<path d=\"" + d + "\" " +
               Stroke(c, t.agent >= 0 ? 1.6 : 1.4, "stroke-opacity=\"0.85\"") + "/>\n";
  }
}

// Labels go where they overlap no other label; the names at the ends of the paths come first.
// In a crowd an agent's name goes only beside the end of its path, and only where it covers
// no other path's end: the nodes the crowd follows are named first.
void PlaceNames(TopView& v) {
  const Simulation& sim = v.sim;
  const View& view = v.view;
  if (v.crowd) {
    for (const NodeTrack& t : v.tracks) {
      const int end = std::min(v.last, t.lastFrame);
      if (t.agent < 0 || end < v.start) continue;
      const Point3 p = sim.TrackPosition(t, end);
      v.labels.Block(view.X(p.x) - 4, view.Y(p.y) - 4, view.X(p.x) + 4, view.Y(p.y) + 4);
    }
  }
  std::vector<const NodeTrack*> labelOrder;
  for (const NodeTrack& t : v.tracks)
    if (!v.crowd || t.agent < 0) labelOrder.push_back(&t);
  if (v.crowd)
    for (const NodeTrack& t : v.tracks)
      if (t.agent >= 0) labelOrder.push_back(&t);
  for (const NodeTrack* tp : labelOrder) {
    const NodeTrack& t = *tp;
    const int end = std::min(v.last, t.lastFrame);
    if (end < v.start) continue;
    const Point3 p = sim.TrackPosition(t, end);
    const double x = view.X(p.x), y = view.Y(p.y);
    const Rgb c = v.TrackColour(t);
    double lx = 0, ly = 0;
    const std::string name = PictureName(t.name);
    const size_t chars = VisibleChars(name);
    const bool placed = v.crowd && t.agent >= 0
                            ? v.labels.Place(x + 9, y + 4, 11, chars, lx, ly)
                            : v.labels.PlaceNear(x + 9, y + 4, 11, chars, lx, ly);
    if (placed) {
      if (std::fabs(ly - (y + 4)) > 1)
        v.labelText += "<path d=\"M" + Num(x + 3) + "," + Num(y) + " L" + Num(lx - 2) + "," +
                       Num(ly - 4) + "\" " + Stroke(c, 0.7, "stroke-opacity=\"0.7\"") + "/>\n";
      v.labelText += "<text x=\"" + Num(lx) + "\" y=\"" + Num(ly) + "\" " + kFont +
                     " font-size=\"11\" fill=\"" + Hex(c) + "\">" + EscapeMarkup(name) +
                     "</text>\n";
    }
  }
}

// Each frame where the nodes stood, its number above the highest node at that frame.
void PlaceStandFrameNumbers(TopView& v) {
  const View& view = v.view;
  for (int frame : v.standFrames) {
    double topX = 0, topY = 1e300;
    for (const NodeTrack& t : v.tracks) {
      if (frame > t.lastFrame) continue;
      const Point3 p = v.sim.TrackPosition(t, frame);
      if (view.Y(p.y) < topY) {
        topY = view.Y(p.y);
        topX = view.X(p.x);
      }
    }
    const std::string text = "frame " + std::to_string(frame);
    double lx = 0, ly = 0;
    if (topY < 1e299 &&
        v.labels.PlaceNear(topX - text.size() * 3.6, topY - 14, 12, text.size(), lx, ly, true))
      v.labelText += "<text x=\"" + Num(lx) + "\" y=\"" + Num(ly) + "\" " + kFont +
                     " font-size=\"12\" font-weight=\"bold\" fill=\"#ffd54f\">" + text +
                     "</text>\n";
  }
}

// Agents and followed nodes at regular frames, the frames written beside the followed nodes.
void DrawRegularMarks(TopView& v) {
  const Simulation& sim = v.sim;
  const View& view = v.view;
  for (const NodeTrack& t : v.tracks) {
    if (t.agent >= 0 && !v.marks) continue;
    const int end = std::min(v.last, t.lastFrame);
    const bool followed = t.agent < 0 && v.rolesByName.count(t.name);
    const Rgb c = v.TrackColour(t);
    for (int f = v.start; f <= end; f += v.step) {
      if (t.agent >= 0 && !v.Marked(t.agent, f)) continue;
      const Point3 p = sim.TrackPosition(t, f);
      const double x = view.X(p.x), y = view.Y(p.y);
      if (t.agent >= 0) {
        const Point3 h = sim.AgentTransform(t.agent, f).GetRow(0);
        v.out += "<path d=\"" + Triangle(x, y, h.x, h.y, 6.0) + "\" fill=\"" + Hex(c) +
                 "\" fill-opacity=\"0.8\" stroke=\"#14171c\" stroke-width=\"0.6\"/>\n";
      } else if (followed) {
        v.out += "<circle cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"3.2\" fill=\"" + Hex(c) +
                 "\"/>\n";
        const std::string text = std::to_string(f);
        double lx = 0, ly = 0;
        if (v.labels.Place(x + 6, y - 6, 11, text.size(), lx, ly))
          v.labelText += "<text x=\"" + Num(lx) + "\" y=\"" + Num(ly) + "\" " + kFont +
                         " font-size=\"11\" fill=\"#c8ccd2\">" + text + "</text>\n";
      }
    }
  }
}

// Spokes from each leader to the agents of its formation show the formation's shape.
void DrawSpokes(TopView& v, int frame) {
  const Simulation& sim = v.sim;
  const View& view = v.view;
  for (int b : sim.BehaviorsInUse()) {
    const KnownBehavior* known = FindKnownBehavior(v.behaviors[b].className);
    if (!known || known->distance != DistanceKind::kPlace) continue;
    SceneNode* leader = FollowedNode(v.behaviors[b], frame * GetTicksPerFrame());
    if (!leader) continue;
    const Point3 l = sim.TransformAt(leader, frame * GetTicksPerFrame()).GetTrans();
    std::string d;
    for (int i = 0; i < sim.AgentCount(); ++i) {
      bool member = false;
      for (const SimAssignment& a : sim.AgentBehaviors(i)) member = member || a.behavior == b;
      if (!member || !v.Shown(i, frame) || !sim.AgentAlive(i) || frame > sim.Frame()) continue;
      const Point3 p = sim.AgentPosition(i, frame);
      d += "M" + Num(view.X(l.x)) + "," + Num(view.Y(l.y)) + " L" + Num(view.X(p.x)) + "," +
           Num(view.Y(p.y)) + " ";
    }
    if (!d.empty())
      v.out +=
          "<path d=\"" + d +
          "\" fill=\"none\" stroke=\"#ffffff\" stroke-opacity=\"0.6\" stroke-width=\"1.3\"/>\n";
  }
}

// Where every node stood at `frame`.
void DrawStood(TopView& v, int frame) {
  const Simulation& sim = v.sim;
  const View& view = v.view;
  for (const NodeTrack& t : v.tracks) {
    if (frame > t.lastFrame) continue;
    if (t.agent >= 0 && !v.Shown(t.agent, frame)) continue;
    const Point3 p = sim.TrackPosition(t, frame);
    const double x = view.X(p.x), y = view.Y(p.y);
    if (t.agent >= 0) {
      const Point3 hd = sim.AgentTransform(t.agent, frame).GetRow(0);
      v.out += "<path d=\"" + Triangle(x, y, hd.x, hd.y, 7.5) + "\" fill=\"" +
               Hex(v.TrackColour(t)) + "\" stroke=\"#ffffff\" stroke-width=\"1\"/>\n";
    } else {
      v.out += "<circle cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"4.5\" fill=\"" +
               Hex(v.TrackColour(t)) + "\" stroke=\"#14171c\" stroke-width=\"1\"/>\n";
    }
  }
}

// What the behaviors and the agents drew at a helper frame, in their own colours, as far as it
// fits (ThinToWhatFits).
void DrawHelperFrame(TopView& v, const HelperFrame& h) {
  const View& view = v.view;
  for (const BehaviorDrawing& bd : h.behaviorDraws) {
    Rgb colour{1, 1, 1};
    Matrix3 tm;
    std::vector<std::pair<double, double>> pts;
    const std::vector<char>* fits = nullptr;
    auto at = v.strokesShown.find(&bd);
    if (at != v.strokesShown.end()) fits = &at->second;
    size_t stroke = 0;
    for (const DrawOp& op : bd.ops) {
      if (op.kind == DrawOp::kSetColor && op.colorKind == 0) colour = FromPoint(op.colour);
      if (op.kind == DrawOp::kSetTransform) tm = op.transform;
      if (op.kind != DrawOp::kPolyline || op.points.empty()) continue;
      const bool fit = !fits || (*fits)[stroke++] != 0;
      if (!fit) continue;
      pts.clear();
      for (const Point3& point : op.points) {
        const Point3 p = point * tm;
        pts.emplace_back(view.X(p.x), view.Y(p.y));
      }
      std::string d;
      for (size_t k = 0; k < pts.size(); ++k)
        d += (k ? " L" : "M") + Num(pts[k].first) + "," + Num(pts[k].second);
      if (op.closed) d += " Z";
      HaloPath(v.out, d, colour, 1.3);
    }
  }
  for (const AgentDrawing& ad : h.agentDraws) {
    if (!v.Shown(ad.agent, h.frame)) continue;
    const DrawCall& c = ad.call;
    const Rgb colour = FromPoint(c.colour);
    if (c.kind == AgentCall::kDrawSphere) {
      const double r = std::max(1.5, c.radius * view.Scale());
      HaloPath(v.out, CirclePath(view.X(c.a.x), view.Y(c.a.y), r), colour, 1.4);
    } else if (c.kind == AgentCall::kDrawVector) {
      HaloPath(v.out, VectorPath(view.X(c.a.x), view.Y(c.a.y), view.X(c.b.x), view.Y(c.b.y)),
               colour, 1.6, "stroke-linecap=\"round\"");
    }
  }
}

// Helpers, frame by frame: where every node stood, then what the behaviors drew over it. In a
// crowd only a sample of the agents is shown so.
void DrawStandFrames(TopView& v) {
  for (int frame : v.standFrames) {
    const HelperFrame* h = nullptr;
    for (const HelperFrame& hf : v.sim.Helpers())
      if (hf.frame == frame) h = &hf;
    DrawSpokes(v, frame);
    DrawStood(v, frame);
    if (h) DrawHelperFrame(v, *h);
  }
}

// Every node at the end of its path, over the rest of the plot.
void DrawEnds(TopView& v) {
  const Simulation& sim = v.sim;
  const View& view = v.view;
  for (const NodeTrack& t : v.tracks) {
    const int end = std::min(v.last, t.lastFrame);
    if (end < v.start) continue;
    const Point3 p = sim.TrackPosition(t, end);
    const double x = view.X(p.x), y = view.Y(p.y);
    const Rgb c = v.TrackColour(t);
    if (t.agent >= 0) {
      const Point3 hd = sim.AgentTransform(t.agent, end).GetRow(0);
      v.out += "<path d=\"" + Triangle(x, y, hd.x, hd.y, 8.0) + "\" fill=\"" + Hex(c) +
               "\" stroke=\"#14171c\" stroke-width=\"1\"/>\n";
    } else {
      v.out += "<rect x=\"" + Num(x - 4) + "\" y=\"" + Num(y - 4) +
               "\" width=\"8\" height=\"8\" fill=\"" + Hex(c) + "\"/>\n";
    }
  }
}

// A round length of the world, in the plot's lower left corner.
void DrawScaleBar(TopView& v) {
  const View& view = v.view;
  std::string& out = v.out;
  const double length = NiceLength(view.WorldW() / 6.0);
  const double px = length * view.Scale();
  const double x = v.plotLeft + 18, y = v.plotTop + v.plotH - 20;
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

// ---------------------------------------------------------------- the legend

// The legend's box and the line its next entry goes on.
struct Legend {
  explicit Legend(TopView& view)
      : v(view),
        out(view.out),
        lx(view.W - view.legendW - 4),
        ly(view.plotTop),
        y(ly + 26),
        bottom(ly + view.plotH - 12) {}

  void Heading(const std::string& text) {
    out += "<text x=\"" + Num(lx + 14) + "\" y=\"" + Num(y) + "\" " + kFont +
           " font-size=\"14\" font-weight=\"bold\" fill=\"#e8eaed\">" + EscapeMarkup(text) +
           "</text>\n";
    y += 20;
  }
  void Item(const std::string& swatch, const std::string& text, const std::string& colour) {
    out += swatch;
    Text(lx + 48, text, colour);
    y += 18;
  }
  // A row of 12-pixel text from x, kept inside the box: a row that would run past it (long
  // names are cut, but a row may hold several) is written smaller, whole.
  void Text(double x, const std::string& text, const std::string& colour) {
    const double room = lx + v.legendW - 20 - 8 - x;
    // DejaVu Sans runs about 0.4 em a character in such rows; 0.5 leaves room for wide ones.
    const double wide = 12 * 0.5 * static_cast<double>(VisibleChars(text));
    const double size = wide > room ? std::max(7.0, 12 * room / wide) : 12;
    out += "<text x=\"" + Num(x) + "\" y=\"" + Num(y + 4) + "\" " + kFont + " font-size=\"" +
           (size == 12 ? std::string("12") : Num(size)) + "\" fill=\"" + colour + "\">" +
           EscapeMarkup(text) + "</text>\n";
  }
  std::string LineSwatch(const Rgb& c, const std::string& extra) const {
    return "<path d=\"M" + Num(lx + 14) + "," + Num(y) + " L" + Num(lx + 40) + "," + Num(y) +
           "\" " + Stroke(c, 2.4, extra) + "/>\n";
  }

  TopView& v;
  std::string& out;
  const double lx, ly;
  double y;
  const double bottom;
};

// The behaviors in use, each with its class's name and how many agents use it.
void LegendBehaviors(Legend& l) {
  const Simulation& sim = l.v.sim;
  const auto& behaviors = l.v.behaviors;
  l.Heading("Behaviors");
  for (int b : sim.BehaviorsInUse()) {
    int users = 0;
    for (int i = 0; i < sim.AgentCount(); ++i) {
      for (const SimAssignment& a : sim.AgentBehaviors(i)) users += a.behavior == b ? 1 : 0;
    }
    const std::string kind(BehaviorKindName(behaviors[b].className));
    l.Item(l.LineSwatch(l.v.behaviorColour[b], ""),
           PictureName(behaviors[b].name) + " (" + kind + ", " + std::to_string(users) + " agent" +
               (users == 1 ? "" : "s") + ")",
           "#d6d9de");
  }
}

void LegendOutcome(Legend& l) {
  const std::vector<std::string>& summary = l.v.options.summary;
  if (summary.empty()) return;
  l.y += 8;
  l.Heading("Outcome");
  // A crowd's outcome has a line an agent: the first few, and how many more.
  const size_t maxLines = 12;
  for (size_t i = 0; i < summary.size(); ++i) {
    const bool more = i == maxLines && summary.size() > maxLines + 1;
    const std::string line =
        more ? "and " + std::to_string(summary.size() - maxLines) + " more lines" : summary[i];
    l.Text(l.lx + 14, line, more ? "#9aa0a6" : "#d6d9de");
    l.y += 18;
    if (more) break;
  }
}

// Rows of other nodes the legend has room for, whatever came before them: the ones that behaviors
// follow come first.
constexpr int kOtherNodeRows = 4;

void LegendAgents(Legend& l) {
  const Simulation& sim = l.v.sim;
  l.y += 8;
  l.Heading("Agents");
  int shown = 0;
  const int maxAgents = 22;
  int plain = 0;
  for (const NodeTrack& t : l.v.tracks) plain += t.agent < 0 ? 1 : 0;
  // The other nodes' rows are kept free below.
  const double end = l.bottom - 200 - 18 * std::min(plain, kOtherNodeRows + 1);
  for (int i = 0; i < sim.AgentCount(); ++i) {
    if (shown == maxAgents || l.y > end) {
      l.Item("", "and " + std::to_string(sim.AgentCount() - shown) + " more", "#9aa0a6");
      break;
    }
    std::string uses;
    for (const SimAssignment& a : sim.AgentBehaviors(i))
      uses += (uses.empty() ? "" : ", ") + PictureName(l.v.behaviors[a.behavior].name);
    l.Item(l.LineSwatch(l.v.agentColour[i], ""),
           PictureName(sim.AgentName(i)) + (uses.empty() ? "" : "  \u2192 " + uses),
           Hex(l.v.agentColour[i]));
    ++shown;
  }
  l.y += 8;
}

// The nodes the run does not move, the followed ones with their roles.
void LegendOtherNodes(Legend& l) {
  const TopView& v = l.v;
  std::vector<const NodeTrack*> nodes;
  for (const NodeTrack& t : v.tracks)
    if (t.agent < 0 && v.rolesByName.count(t.name)) nodes.push_back(&t);
  for (const NodeTrack& t : v.tracks)
    if (t.agent < 0 && !v.rolesByName.count(t.name)) nodes.push_back(&t);
  if (nodes.empty()) return;
  l.Heading("Other nodes");
  const size_t rows = nodes.size() <= kOtherNodeRows + 1 ? nodes.size() : kOtherNodeRows;
  for (size_t k = 0; k < rows; ++k) {
    const NodeTrack& t = *nodes[k];
    auto r = v.rolesByName.find(t.name);
    const bool followed = r != v.rolesByName.end();
    l.Item(l.LineSwatch(v.TrackColour(t), followed ? "stroke-dasharray=\"6 3\"" : ""),
           PictureName(t.name) + (followed ? " (" + r->second.text + ")" : ""),
           Hex(v.TrackColour(t)));
  }
  if (rows < nodes.size())
    l.Item("", "and " + std::to_string(nodes.size() - rows) + " more", "#9aa0a6");
  l.y += 8;
}

// Each symbol as it is drawn in the plot.
void LegendMarks(Legend& l) {
  const TopView& v = l.v;
  const double lx = l.lx;
  l.Heading("Marks");
  if (v.marks)
    l.Item("<path d=\"" + Triangle(lx + 27, l.y, 1, 0, 6) +
               "\" fill=\"#c8ccd2\" fill-opacity=\"0.8\" stroke=\"#14171c\" "
               "stroke-width=\"0.6\"/>\n",
           "agent, every " + std::to_string(v.step) + " frames (heading)", "#d6d9de");
  l.Item(
      "<circle cx=\"" + Num(lx + 27) + "\" cy=\"" + Num(l.y) + "\" r=\"3.2\" fill=\"#c8ccd2\"/>\n",
      "followed node, every " + std::to_string(v.step) + " frames", "#d6d9de");
  if (!v.standFrames.empty())
    l.Item("<path d=\"" + Triangle(lx + 27, l.y, 1, 0, 7.5) +
               "\" fill=\"#c8ccd2\" stroke=\"#ffffff\" stroke-width=\"1\"/>\n",
           std::string(v.sim.Helpers().empty() ? "where each stood at a labelled frame"
                                               : "where each stood at a helper frame") +
               (v.thinned ? ", thinned" : ""),
           "#d6d9de");
}

// Helper kinds, in the colours they were drawn in.
void LegendHelpers(Legend& l) {
  const TopView& v = l.v;
  const Simulation& sim = v.sim;
  const auto& behaviors = v.behaviors;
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
          note(std::string(BehaviorKindName(behaviors[bd.behavior].className)) + " place (" +
                   PictureName(behaviors[bd.behavior].name) + ")",
               colour);
      }
    }
    for (const AgentDrawing& ad : h.agentDraws) {
      if (!v.Shown(ad.agent, h.frame)) continue;
      const auto& uses = sim.AgentBehaviors(ad.agent);
      const std::string by =
          uses.size() == 1 ? " (" + PictureName(behaviors[uses.front().behavior].name) + ")" : "";
      note(ad.call.kind == AgentCall::kDrawSphere ? "goal sphere" + by : "force vector" + by,
           FromPoint(ad.call.colour));
    }
  }
  if (seen.empty()) return;
  const double lx = l.lx;
  l.y += 8;
  l.Heading("Helpers");
  for (const auto& [what, c] : seen) {
    const double y = l.y;
    if (y > l.bottom) break;
    std::string swatch;
    if (what.rfind("force", 0) == 0) {
      HaloPath(swatch, VectorPath(lx + 14, y, lx + 40, y), c, 1.6, "stroke-linecap=\"round\"");
    } else if (what.rfind("goal", 0) == 0) {
      HaloPath(swatch, CirclePath(lx + 27, y, 6), c, 1.4);
    } else {
      HaloPath(swatch,
               CirclePath(lx + 27, y, 6) + " M" + Num(lx + 21) + "," + Num(y) + " L" +
                   Num(lx + 33) + "," + Num(y) + " M" + Num(lx + 27) + "," + Num(y - 6) + " L" +
                   Num(lx + 27) + "," + Num(y + 6),
               c, 1.3);
    }
    l.Item(swatch, what, "#d6d9de");
  }
}

void DrawLegend(TopView& v) {
  Legend l(v);
  v.out += "<rect x=\"" + Num(l.lx) + "\" y=\"" + Num(l.ly) + "\" width=\"" + Num(v.legendW - 20) +
           "\" height=\"" + Num(v.plotH) + "\" fill=\"#1b1f25\" stroke=\"#3a4049\" rx=\"6\"/>\n";
  LegendBehaviors(l);
  LegendOutcome(l);
  LegendAgents(l);
  LegendOtherNodes(l);
  LegendMarks(l);
  LegendHelpers(l);
}

}  // namespace

std::string RenderTopView(const Simulation& sim, const SvgOptions& options) {
  TopView v(sim, options);
  DrawTitle(v);
  DrawGrid(v);
  DrawPaths(v);
  PlaceNames(v);
  PlaceStandFrameNumbers(v);
  DrawRegularMarks(v);
  DrawStandFrames(v);
  DrawEnds(v);
  v.out += v.labelText;  // names last, over everything
  DrawScaleBar(v);
  DrawLegend(v);
  v.out += "</svg>\n";
  return std::move(v.out);
}

}  // namespace hostsim
