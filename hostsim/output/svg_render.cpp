// The top view of a run, in SVG. World XY maps to the picture with +Y up;
// Z is dropped.
#include "hostsim/output/svg_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "json_text.h"
#include "hostsim/output/run_distances.h"
#include "svg_draw.h"

namespace hostsim {

using namespace svg;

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
        AddRole(r.text, RoleOf(behaviors[b]));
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

  // Where every node stood is shown at the frames whose helpers were recorded, or, with none
  // recorded, at the frames they would have been recorded at.
  std::vector<int> standFrames;
  for (const HelperFrame& h : sim.Helpers()) standFrames.push_back(h.frame);
  if (standFrames.empty() && sim.StepsDone() > 0) standFrames = ChooseHelperFrames(start, last);
  // A crowd's helpers and the marks of where its agents stood are shown for one agent in
  // `sample`, so that they neither cover each other nor make the picture heavy.
  const int sample = std::max(1, (sim.AgentCount() + kMaxMarkedAgents - 1) / kMaxMarkedAgents);
  auto sampled = [sample](int agent) { return agent % sample == 0; };
  const bool crowd = sim.AgentCount() > kMaxMarkedAgents;

  std::string out;
  out.reserve(1 << 16);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(W) + "\" height=\"" +
         std::to_string(H) + "\" viewBox=\"0 0 " + std::to_string(W) + " " + std::to_string(H) +
         "\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#14171c\"/>\n";
  // Title.
  out += "<text x=\"24\" y=\"34\" " + std::string(kFont) +
         " font-size=\"22\" font-weight=\"bold\" fill=\"#e8eaed\">" + EscapeMarkup(options.title) +
         " \u2014 top view (XY)</text>\n";
  {
    std::string sub = "frames " + std::to_string(start) + " to " + std::to_string(last) + ", " +
                      std::to_string(sim.AgentCount()) + " agents, " +
                      std::to_string(tracks.size()) + " nodes; +Y up";
    if (!standFrames.empty()) {
      sub += sim.Helpers().empty() ? "; where each stood at frames " : "; helpers drawn at frames ";
      for (size_t i = 0; i < standFrames.size(); ++i)
        sub += (i ? ", " : "") + std::to_string(standFrames[i]);
      if (sample > 1) sub += " (one agent in " + std::to_string(sample) + ")";
    }
    out += "<text x=\"24\" y=\"58\" " + std::string(kFont) + " font-size=\"13\" fill=\"#9aa0a6\">" +
           EscapeMarkup(sub) + "</text>\n";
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
    // Points closer than a pixel to the last one kept add nothing to the picture, nor do those
    // that stray less than half a pixel from the line the others draw.
    std::vector<std::pair<double, double>> pts;
    double lastX = 0, lastY = 0;
    for (int f = start; f <= end; ++f) {
      const Point3 p = sim.TrackPosition(t, f);
      const double x = view.X(p.x), y = view.Y(p.y);
      const double dx = x - lastX, dy = y - lastY;
      if (f != start && f != end && dx * dx + dy * dy < 0.64) continue;
      pts.emplace_back(x, y);
      lastX = x;
      lastY = y;
    }
    std::string d;
    for (const auto& [x, y] : Simplify(pts, 0.5)) {
      d += d.empty() ? "M" : " L";
      d += Num(x) + "," + Num(y);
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
  // In a crowd an agent's name goes only beside the end of its path, and only where it covers
  // no other path's end: the nodes the crowd follows are named first.
  Labels labels;
  std::string labelText;
  if (crowd) {
    for (const NodeTrack& t : tracks) {
      const int end = std::min(last, t.lastFrame);
      if (t.agent < 0 || end < start) continue;
      const Point3 p = sim.TrackPosition(t, end);
      labels.Block(view.X(p.x) - 4, view.Y(p.y) - 4, view.X(p.x) + 4, view.Y(p.y) + 4);
    }
  }
  std::vector<const NodeTrack*> labelOrder;
  for (const NodeTrack& t : tracks)
    if (!crowd || t.agent < 0) labelOrder.push_back(&t);
  if (crowd)
    for (const NodeTrack& t : tracks)
      if (t.agent >= 0) labelOrder.push_back(&t);
  for (const NodeTrack* tp : labelOrder) {
    const NodeTrack& t = *tp;
    const int end = std::min(last, t.lastFrame);
    if (end < start) continue;
    const Point3 p = sim.TrackPosition(t, end);
    const double x = view.X(p.x), y = view.Y(p.y);
    const Rgb c = trackColour(t);
    double lx = 0, ly = 0;
    const bool placed = crowd && t.agent >= 0
                            ? labels.Place(x + 9, y + 4, 11, t.name.size(), lx, ly)
                            : labels.PlaceNear(x + 9, y + 4, 11, t.name.size(), lx, ly);
    if (placed) {
      if (std::fabs(ly - (y + 4)) > 1)
        labelText += "<path d=\"M" + Num(x + 3) + "," + Num(y) + " L" + Num(lx - 2) + "," +
                     Num(ly - 4) + "\" " + Stroke(c, 0.7, "stroke-opacity=\"0.7\"") + "/>\n";
      labelText += "<text x=\"" + Num(lx) + "\" y=\"" + Num(ly) + "\" " + kFont +
                   " font-size=\"11\" fill=\"" + Hex(c) + "\">" + EscapeMarkup(t.name) + "</text>\n";
    }
  }
  for (int frame : standFrames) {
    // The frame's number above the highest node at that frame.
    double topX = 0, topY = 1e300;
    for (const NodeTrack& t : tracks) {
      if (frame > t.lastFrame) continue;
      const Point3 p = sim.TrackPosition(t, frame);
      if (view.Y(p.y) < topY) {
        topY = view.Y(p.y);
        topX = view.X(p.x);
      }
    }
    const std::string text = "frame " + std::to_string(frame);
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

  // Helpers, frame by frame: where every node stood, then what the behaviors drew over it. In a
  // crowd only a sample of the agents is shown so.
  for (int frame : standFrames) {
    const HelperFrame* h = nullptr;
    for (const HelperFrame& hf : sim.Helpers())
      if (hf.frame == frame) h = &hf;
    // Spokes from each leader to the agents of its formation show the formation's shape.
    for (int b : sim.BehaviorsInUse()) {
      if (behaviors[b].className != "FormationBehavior") continue;
      SceneNode* leader = FollowedNode(behaviors[b], frame * GetTicksPerFrame());
      if (!leader) continue;
      const Point3 l = sim.TransformAt(leader, frame * GetTicksPerFrame()).GetTrans();
      std::string d;
      for (int i = 0; i < sim.AgentCount(); ++i) {
        bool member = false;
        for (const SimAssignment& a : sim.AgentBehaviors(i)) member = member || a.behavior == b;
        if (!member || !sampled(i) || !sim.AgentAlive(i) || frame > sim.Frame()) continue;
        const Point3 p = sim.AgentPosition(i, frame);
        d += "M" + Num(view.X(l.x)) + "," + Num(view.Y(l.y)) + " L" + Num(view.X(p.x)) + "," +
             Num(view.Y(p.y)) + " ";
      }
      if (!d.empty())
        out +=
            "<path d=\"" + d +
            "\" fill=\"none\" stroke=\"#ffffff\" stroke-opacity=\"0.6\" stroke-width=\"1.3\"/>\n";
    }
    for (const NodeTrack& t : tracks) {
      if (frame > t.lastFrame) continue;
      if (t.agent >= 0 && !sampled(t.agent)) continue;
      const Point3 p = sim.TrackPosition(t, frame);
      const double x = view.X(p.x), y = view.Y(p.y);
      if (t.agent >= 0) {
        const Point3 hd = sim.AgentTransform(t.agent, frame).GetRow(0);
        out += "<path d=\"" + Triangle(x, y, hd.x, hd.y, 7.5) + "\" fill=\"" + Hex(trackColour(t)) +
               "\" stroke=\"#ffffff\" stroke-width=\"1\"/>\n";
      } else {
        out += "<circle cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"4.5\" fill=\"" +
               Hex(trackColour(t)) + "\" stroke=\"#14171c\" stroke-width=\"1\"/>\n";
      }
    }
    if (!h) continue;
    for (const BehaviorDrawing& bd : h->behaviorDraws) {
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
    for (const AgentDrawing& ad : h->agentDraws) {
      if (!sampled(ad.agent)) continue;
      const AgentCall& c = ad.call;
      const Rgb colour = FromPoint(c.colour);
      if (c.kind == AgentCall::kDrawSphere) {
        const double r = std::max(1.5, c.radius * view.Scale());
        HaloPath(out, CirclePath(view.X(c.a.x), view.Y(c.a.y), r), colour, 1.4);
      } else if (c.kind == AgentCall::kDrawVector) {
        HaloPath(out, VectorPath(view.X(c.a.x), view.Y(c.a.y), view.X(c.b.x), view.Y(c.b.y)),
                 colour, 1.6, "stroke-linecap=\"round\"");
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
             " font-size=\"14\" font-weight=\"bold\" fill=\"#e8eaed\">" + EscapeMarkup(text) +
             "</text>\n";
      y += 20;
    };
    auto item = [&](const std::string& swatch, const std::string& text, const std::string& colour) {
      out += swatch;
      out += "<text x=\"" + Num(lx + 48) + "\" y=\"" + Num(y + 4) + "\" " + kFont +
             " font-size=\"12\" fill=\"" + colour + "\">" + EscapeMarkup(text) + "</text>\n";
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
      // A crowd's outcome has a line an agent: the first few, and how many more.
      const size_t maxLines = 12;
      for (size_t i = 0; i < options.summary.size(); ++i) {
        const bool more = i == maxLines && options.summary.size() > maxLines + 1;
        const std::string line =
            more ? "and " + std::to_string(options.summary.size() - maxLines) + " more lines"
                 : options.summary[i];
        out += "<text x=\"" + Num(lx + 14) + "\" y=\"" + Num(y + 4) + "\" " + kFont +
               " font-size=\"12\" fill=\"" + (more ? "#9aa0a6" : "#d6d9de") + "\">" + EscapeMarkup(line) +
               "</text>\n";
        y += 18;
        if (more) break;
      }
    }
    y += 8;
    heading("Agents");
    int shown = 0;
    const int maxAgents = 22;
    for (int i = 0; i < sim.AgentCount(); ++i) {
      if (shown == maxAgents || y > bottom - 200) {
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
    // Each symbol as it is drawn in the plot.
    if (marks)
      item("<path d=\"" + Triangle(lx + 27, y, 1, 0, 6) +
               "\" fill=\"#c8ccd2\" fill-opacity=\"0.8\" stroke=\"#14171c\" "
               "stroke-width=\"0.6\"/>\n",
           "agent, every " + std::to_string(step) + " frames (heading)", "#d6d9de");
    item("<circle cx=\"" + Num(lx + 27) + "\" cy=\"" + Num(y) + "\" r=\"3.2\" fill=\"#c8ccd2\"/>\n",
         "followed node, every " + std::to_string(step) + " frames", "#d6d9de");
    if (!standFrames.empty())
      item("<path d=\"" + Triangle(lx + 27, y, 1, 0, 7.5) +
               "\" fill=\"#c8ccd2\" stroke=\"#ffffff\" stroke-width=\"1\"/>\n",
           std::string(sim.Helpers().empty() ? "where each stood at a labelled frame"
                                             : "where each stood at a helper frame") +
               (sample > 1 ? " (1 in " + std::to_string(sample) + ")" : ""),
           "#d6d9de");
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
        if (!sampled(ad.agent)) continue;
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
        item(swatch, what, "#d6d9de");
      }
    }
  }
  out += "</svg>\n";
  return out;
}

}  // namespace hostsim
