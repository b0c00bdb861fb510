// The parameters check: every parameter read and written within its range,
// the panel's controls, steering with random values; and the random values
// and panel actions the other checks use.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "hostsim/core/core_host.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/module_registry.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/resource.h"
#include "hostsim/core/vector_math.h"

namespace hostsim::validate {

// ---------------------------------------------------------------- parameter values

namespace {

// One call in ten gives a run of 200 to 399 'x' characters, longer than anything in the pool; the
// others draw a pool entry. The pool mixes empty text, non-ASCII bytes, quotes, a backslash,
// control characters and a comma, so WriteReadBack compares more than plain words.
std::string RandomText(Rng& rng) {
  static const char* const pool[] = {"",
                                     "b",
                                     "Behavior 7",
                                     ("\xc3\xbc"
                                      "mlaut \xe2\x82\xac"),
                                     "quote\" back\\slash",
                                     "line\nbreak\ttab",
                                     "{FormationBehaviorParams",
                                     "0,5"};
  if (rng.Chance(0.1)) return std::string(static_cast<size_t>(200 + rng.Below(200)), 'x');
  // The count is taken from the array itself, so an entry added to the pool is drawn without a
  // change here.
  return pool[rng.Below(static_cast<int>(sizeof pool / sizeof pool[0]))];
}

// Null is one more candidate beside the nodes: with three agents, the mover, the still node and
// allowNull there are six to draw from. With allowNull false the rig must hold at least one node,
// as the index is drawn from the size of the list.
SceneNode* RandomNode(Rng& rng, const Rig& rig, bool allowNull) {
  std::vector<SceneNode*> nodes(rig.agents.begin(), rig.agents.end());
  if (rig.mover) nodes.push_back(rig.mover);
  if (rig.still) nodes.push_back(rig.still);
  if (allowNull) nodes.push_back(nullptr);
  return nodes[rng.Below(static_cast<int>(nodes.size()))];
}

// With a range, one draw in ten lands exactly on one of its ends. Seven in ten of the others stay
// within 50 of the low end, so a range of 0 to 1000 gives mostly 0 to 50. Without a range the draw
// spans -100 to 100.
float RandomFloat(Rng& rng, const ParamDef& d) {
  if (d.hasRange) {
    if (rng.Chance(0.1)) return rng.Chance(0.5) ? d.rangeLow : d.rangeHigh;
    // Often small, sometimes anywhere in the range.
    const float hi = rng.Chance(0.7) ? std::min(d.rangeHigh, d.rangeLow + 50.0f) : d.rangeHigh;
    // `hi` is capped at the high end, so a narrow range is not overshot: 0 to 10 draws up to 10,
    // not up to 50. WriteReadBack depends on this, because it reports a refused write as a
    // failure.
    return rng.Uniform(d.rangeLow, hi);
  }
  return rng.Uniform(-100.0f, 100.0f);
}

// Colour channels stay within 0 to 1, the same bounds that DefaultsProblem applies to a new block;
// other points get -10 to 10 on each axis. A range in the parameter's definition plays no part
// here.
Point3 RandomPoint(Rng& rng, ParamType base) {
  if (base == TYPE_RGBA) return Point3(rng.Uniform(0, 1), rng.Uniform(0, 1), rng.Uniform(0, 1));
  return Point3(rng.Uniform(-10, 10), rng.Uniform(-10, 10), rng.Uniform(-10, 10));
}

// One entry of base type `base` at table index `k`.
void WriteRandom(HostParamBlock* block, const ParamDef& d, ParamType base, int k, Rng& rng,
                 const Rig& rig) {
  // `base` must come with the TYPE_TAB bit cleared. With the bit still set no case would match and
  // nothing would be written.
  switch (base) {
    case TYPE_FLOAT:
      block->WriteValue(d.id, 0, RandomFloat(rng, d), k);
      break;
    case TYPE_INT:
      // A ranged integer is a float draw cut toward zero, 7.9 becoming 7, which stays inside a
      // range with whole-number ends. Without a range the values run from -50 to 49.
      block->WriteValue(
          d.id, 0, d.hasRange ? static_cast<int>(RandomFloat(rng, d)) : rng.Below(100) - 50, k);
      break;
    case TYPE_BOOL:
      block->WriteValue(d.id, 0, rng.Below(2), k);
      break;
    case TYPE_RGBA:
    case TYPE_POINT3:
      block->WriteValue(d.id, 0, RandomPoint(rng, base), k);
      break;
    case TYPE_STRING:
      block->WriteValue(d.id, 0, RandomText(rng).c_str(), k);
      break;
    // Null is allowed, so a node parameter can be cleared as well as set.
    case TYPE_INODE:
      block->WriteValue(d.id, 0, RandomNode(rng, rig, true), k);
      break;
    // A type not listed above keeps the value it had.
    default:
      break;
  }
}

}  // namespace

// Goes through the parameters in the order of the description: a table gets a new length and new
// entries, some animatable floats get keys, and the rest one plain write. The draws come from one
// generator in that order, so an extra draw anywhere shifts the values of the parameters after it.
// A block without a description is left alone.
void RandomizeParams(HostParamBlock* block, Rng& rng, const Rig& rig) {
  ParamBlockDesc2* desc = block->BlockDesc();
  if (!desc) return;
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& d = *desc->ParamAt(i);
    const ParamType base = d.type & ~TYPE_TAB;
    if (d.type & TYPE_TAB) {
      // The length is 0 to 4, so an empty table is among the outcomes. It is set before the
      // entries at 0 to n - 1 are written.
      const int n = rng.Below(5);
      block->SetTableCount(d.id, n);
      for (int k = 0; k < n; ++k) WriteRandom(block, d, base, k, rng, rig);
      continue;
    }
    if (base == TYPE_FLOAT && (d.flags & P_ANIMATABLE) && rng.Chance(0.3)) {
      std::vector<FloatKey> keys;
      const int n = 1 + rng.Below(3);
      // Key k falls in frames 10k to 10k + 9, so the times rise strictly without sorting: three
      // keys might lie at frames 4, 13 and 27.
      for (int k = 0; k < n; ++k)
        keys.push_back({(k * 10 + rng.Below(10)) * GetTicksPerFrame(), RandomFloat(rng, d)});
      block->SetFloatKeys(d.id, keys);
      continue;
    }
    WriteRandom(block, d, base, 0, rng, rig);
  }
}

// Returns the label of the parameter that changed, or empty text when there is none to change or
// none took a new value. It compares saved copies of the block instead of relying on what a write
// reports, so a refused write or one that stores the present value does not count.
std::string ChangeOneParam(HostParamBlock* block, Rng& rng, const Rig& rig) {
  ParamBlockDesc2* desc = block->BlockDesc();
  if (!desc || desc->Count() == 0) return "";
  const std::vector<SavedParam> before = block->Save();
  // Try the parameters from a random start until one takes a new value.
  const int start = rng.Below(desc->Count());
  // The index wraps around, so each parameter gets its turn once: with five parameters and a start
  // of 3 the order is 3, 4, 0, 1, 2.
  for (int n = 0; n < desc->Count(); ++n) {
    const ParamDef& d = *desc->ParamAt((start + n) % desc->Count());
    const ParamType base = d.type & ~TYPE_TAB;
    // A random draw can repeat the present value, and a range whose two ends are equal leaves
    // nothing else to draw, so after four tries the search moves on to the next parameter.
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (d.type & TYPE_TAB) {
        // A table changes by growing: with two entries the length becomes 3 and the new entry, at
        // index 2, is filled.
        const int count = block->TableCount(d.id);
        block->SetTableCount(d.id, count + 1);
        WriteRandom(block, d, base, count, rng, rig);
      } else if (base == TYPE_INODE) {
        // The still node is swapped for the mover, and anything else, null included, for the still
        // node. The value written therefore differs from the present one as long as the rig's two
        // nodes differ.
        SceneNode* now = block->ReadNode(d.id, 0, 0);
        block->WriteValue(d.id, 0,
                          static_cast<SceneNode*>(now == rig.still ? rig.mover : rig.still), 0);
      } else if (base == TYPE_STRING) {
        const char* now = "";
        Interval valid;
        block->ReadValue(d.id, 0, now, valid, 0);
        // Adding a character makes the text differ from what was there; a failed read or a null
        // string counts as empty and gives "+". The text is copied into a string of our own first,
        // so the write does not depend on a pointer into the block.
        const std::string next = std::string(now ? now : "") + "+";
        block->WriteValue(d.id, 0, next.c_str(), 0);
      } else if (base == TYPE_BOOL || base == TYPE_INT) {
        // Zero becomes 1 and any other value becomes 0, so 7 turns into 0 and the new value
        // differs without a random draw.
        block->WriteValue(d.id, 0, block->ReadInt(d.id, 0, 0) == 0 ? 1 : 0, 0);
      } else {
        WriteRandom(block, d, base, 0, rng, rig);
      }
      if (!FirstDifference(before, block->Save(), desc).empty()) return ParamLabel(desc, d.id);
    }
  }
  return "";
}

// ---------------------------------------------------------------- panels

HeadlessPanel* OpenBehaviorPanel(BaseBehavior* b) {
  {
    // The inner scope ends the PluginCall as soon as BeginEditParams returns, before the host is
    // asked for the panel.
    PluginCall call("BeginEditParams");
    b->BeginEditParams(GetCOREInterface(), 0, nullptr);
  }
  // Null means that no panel opened, and callers test for it. An opened panel must be closed with
  // CloseBehaviorPanel on the same behavior.
  return HeadlessPanel::Current();
}

// Takes the behavior and not the panel, and passes the same arguments that opened it. Callers come
// here only after OpenBehaviorPanel returned a panel.
void CloseBehaviorPanel(BaseBehavior* b) {
  PluginCall call("EndEditParams");
  b->EndEditParams(GetCOREInterface(), 0, nullptr);
}

namespace {

// The kind of panel control that a parameter's control type makes, if one the checks work.
std::optional<PanelControl::Kind> ControlKindOf(int controlType) {
  // kPush is not among the results: PanelControls recognises push buttons by the control kind in
  // the dialog resource, and only where no parameter is bound to them.
  switch (controlType) {
    case TYPE_SPINNER:
      return PanelControl::kSpinner;
    case TYPE_SINGLECHECKBOX:
      return PanelControl::kCheck;
    case TYPE_COLORSWATCH:
      return PanelControl::kColour;
    case TYPE_PICKNODEBUTTON:
      return PanelControl::kPick;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Matches the controls of the dialog template with the parameters bound to them, in the template's
// order. The list is empty when the class has no resources, the description is missing or the
// dialog is not found. Push buttons carry a null `def`, so callers must test it before reading the
// parameter.
std::vector<PanelControl> PanelControls(ClassDesc2* cd, ParamBlockDesc2* desc) {
  std::vector<PanelControl> out;
  const ResourceData* res = cd ? ResourcesOf(cd->ResourceInstance()) : nullptr;
  if (!res || !desc) return out;
  auto dialog = res->dialogs.find(desc->DialogTemplate());
  if (dialog == res->dialogs.end()) return out;
  for (const DialogControl& control : dialog->second.controls) {
    const ParamDef* bound = nullptr;
    // The search stops at the first match, so if two parameters name the same control the earlier
    // one in the description gets it.
    for (int i = 0; i < desc->Count() && !bound; ++i) {
      const ParamDef* d = desc->ParamAt(i);
      if (!d->hasControl) continue;
      // A spinner parameter has two control ids and either one matches. If the dialog holds both
      // controls, the same parameter appears twice in the result, each time with that control's
      // own id.
      if (d->controlIds[0] == control.id ||
          (d->controlKind == TYPE_SPINNER && d->controlIds[1] == control.id))
        bound = d;
    }
    // A bound control of a kind the checks do not work is dropped. The `continue` applies to it as
    // well, so a bound control whose kind contains "button" is not listed a second time as a plain
    // push button.
    if (bound) {
      if (const auto kind = ControlKindOf(bound->controlKind))
        out.push_back({*kind, control.id, bound});
      continue;
    }
    std::string kind = control.kind;
    // Lower case lets "Button" and "CustButton" both match the search below. The unsigned char
    // parameter is needed because tolower is undefined for negative values other than EOF.
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    if (kind.find("button") != std::string::npos)
      out.push_back({PanelControl::kPush, control.id, nullptr});
  }
  return out;
}

void RandomPanelAction(HeadlessPanel* panel, const PanelControl& c, Rng& rng, const Rig& rig) {
  PluginCall call("a panel action");
  switch (c.kind) {
    case PanelControl::kSpinner: {
      float v = RandomFloat(rng, *c.def);
      // One in five inputs to a ranged spinner is moved off the usual draw: a range of 1 to 50
      // gives -9 or 100. RandomFloat alone would stay inside the range.
      if (c.def->hasRange && rng.Chance(0.2))
        v = rng.Chance(0.5) ? c.def->rangeLow - 10.0f : c.def->rangeHigh * 2.0f;
      panel->SetSpinner(c.id, v);
      break;
    }
    case PanelControl::kCheck:
      panel->SetCheck(c.id, rng.Chance(0.5));
      break;
    case PanelControl::kColour:
      panel->SetColor(c.id, RandomPoint(rng, TYPE_RGBA));
      break;
    case PanelControl::kPick:
      // Null is left out here, unlike in WriteRandom, so the button receives a node of the rig.
      panel->Pick(c.id, RandomNode(rng, rig, false));
      break;
    case PanelControl::kPush: {
      // The answer is queued before the press, because the press may ask for it at once. Three
      // times in ten there is no choice at all; otherwise about half the agents are named, and
      // that list can also be empty.
      if (rng.Chance(0.3)) {
        QueuePickByNameChoice(std::nullopt);
      } else {
        std::vector<std::string> names;
        for (HostNode* n : rig.agents)
          if (rng.Chance(0.5)) names.push_back(n->NameOfNode());
        QueuePickByNameChoice(names);
      }
      panel->Press(c.id);
      // An answer the press did not ask for must not wait for the next press.
      QueuePickByNameChoice(std::nullopt);
      break;
    }
  }
}

// ---------------------------------------------------------------- parameters

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kMaxFloat = std::numeric_limits<float>::max();

// A parameter without a range accepts everything, NaN included, which is why callers test for
// finite values separately. With a range NaN fails, as both comparisons are false.
bool InRange(const ParamDef& d, float v) {
  return !d.hasRange || (v >= d.rangeLow && v <= d.rangeHigh);
}

std::string RangeText(const ParamDef& d) { return Str(d.rangeLow) + " to " + Str(d.rangeHigh); }

// Compares bit patterns: a NaN matches an identical NaN, and 0 and -0 count as different. The ==
// operator answers the other way in both cases.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reads a float parameter, or nullopt when the read fails.
std::optional<float> ReadF(HostParamBlock* block, ParamID id) {
  float v = 0;
  Interval valid;
  if (!block->ReadValue(id, 0, v, valid, 0)) return std::nullopt;
  return v;
}

std::optional<Point3> ReadP(HostParamBlock* block, ParamID id, int k = 0) {
  Point3 v;
  Interval valid;
  if (!block->ReadValue(id, 0, v, valid, k)) return std::nullopt;
  return v;
}

// Defaults inside their ranges, in the description and in a new block; the first that is not,
// or empty.
std::string DefaultsProblem(HostParamBlock* block, ParamBlockDesc2* desc) {
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& d = *desc->ParamAt(i);
    const std::string label = ParamLabel(desc, d.id);
    // The range itself is tested first, because against an empty range any value would fail and
    // the message would blame the value.
    if (d.hasRange && d.rangeLow > d.rangeHigh)
      return label + ": range " + RangeText(d) + " is empty";
    if (d.type == TYPE_FLOAT && d.hasRange && d.hasDefault && !InRange(d, d.defFloat))
      return label + ": default " + Str(d.defFloat) + " outside its range " + RangeText(d);
    if (d.type == TYPE_FLOAT) {
      auto v = ReadF(block, d.id);
      if (!v) return label + ": a new block's value cannot be read";
      // The test for finite values stands on its own because InRange passes anything when there is
      // no range.
      if (!std::isfinite(*v) || !InRange(d, *v))
        return label + ": a new block holds " + Str(*v) + ", outside its range " + RangeText(d);
    }
    if ((d.type == TYPE_INT || d.type == TYPE_BOOL) && d.hasRange) {
      const int v = block->ReadInt(d.id, 0, 0);
      if (v < d.rangeLow || v > d.rangeHigh)
        return label + ": a new block holds " + std::to_string(v) + ", outside its range";
    }
    if (d.type == TYPE_RGBA) {
      auto v = ReadP(block, d.id);
      if (!v) return label + ": a new block's colour cannot be read";
      // The condition is written as "not within 0 to 1" so that a NaN channel is caught too; a
      // test for below 0 or above 1 would let it pass.
      for (float ch : {v->x, v->y, v->z})
        if (!(ch >= 0.0f && ch <= 1.0f))
          return label + ": a new block's colour " + Str(*v) + " is not within 0 to 1";
    }
  }
  return "";
}

// Round `r` of writing entry `k` of `d` inside its range and reading it back; what did not read
// back exactly, or empty.
std::string WriteReadBack(Fixture& f, const ParamDef& d, const std::string& label, int k, int r) {
  HostParamBlock* block = f.block;
  Interval valid;
  switch (d.type & ~TYPE_TAB) {
    case TYPE_FLOAT: {
      // The first two rounds write the exact ends of the range, where an off-by-one comparison in
      // a clamp would show; later rounds, and parameters without a range, use random values.
      const float v = r == 0 && d.hasRange   ? d.rangeLow
                      : r == 1 && d.hasRange ? d.rangeHigh
                                             : RandomFloat(f.rng, d);
      if (!block->WriteValue(d.id, 0, v, k))
        return label + ": writing " + Str(v) + " (inside its range) was refused";
      float back = 0;
      block->ReadValue(d.id, 0, back, valid, k);
      if (!SameBits(v, back)) return label + ": wrote " + Str(v) + ", read back " + Str(back);
      return "";
    }
    case TYPE_INT:
    case TYPE_BOOL: {
      // A bool alternates 0 and 1 with the round. A ranged integer is cut from a float draw as in
      // WriteRandom, and one without a range lies in -500 to 499.
      const int v =
          (d.type & ~TYPE_TAB) == TYPE_BOOL
              ? r % 2
              : (d.hasRange ? static_cast<int>(RandomFloat(f.rng, d)) : f.rng.Below(1000) - 500);
      block->WriteValue(d.id, 0, v, k);
      int back = -1;
      block->ReadValue(d.id, 0, back, valid, k);
      if (back != v)
        return label + ": wrote " + std::to_string(v) + ", read back " + std::to_string(back);
      return "";
    }
    case TYPE_RGBA:
    case TYPE_POINT3: {
      const Point3 v = RandomPoint(f.rng, d.type & ~TYPE_TAB);
      block->WriteValue(d.id, 0, v, k);
      auto back = ReadP(block, d.id, k);
      if (!back || !(SameBits(back->x, v.x) && SameBits(back->y, v.y) && SameBits(back->z, v.z)))
        return label + ": wrote " + Str(v) + ", read back " + (back ? Str(*back) : "nothing");
      return "";
    }
    case TYPE_STRING: {
      const std::string v = RandomText(f.rng);
      block->WriteValue(d.id, 0, v.c_str(), k);
      const char* back = nullptr;
      block->ReadValue(d.id, 0, back, valid, k);
      // Null is tested first, since comparing a std::string with a null pointer is undefined. The
      // comparison is by content, so the block may return its own copy of the text.
      if (!back || v != back)
        return label + ": wrote \"" + v + "\", read back \"" + (back ? back : "(null)") + "\"";
      return "";
    }
    case TYPE_INODE: {
      SceneNode* v = RandomNode(f.rng, f.rig, true);
      block->WriteValue(d.id, 0, v, k);
      // `v` may be null, so this also shows that a cleared parameter reads back as null.
      if (block->ReadNode(d.id, 0, k) != v) return label + ": a written node does not read back";
      return "";
    }
    default:
      return "";
  }
}

// Writes inside the range read back exactly, `rounds` of them for each parameter (for a table,
// its second entry); the first that does not, or empty.
std::string WritesProblem(Fixture& f, int rounds) {
  for (int i = 0; i < f.desc->Count(); ++i) {
    const ParamDef& d = *f.desc->ParamAt(i);
    const std::string label = ParamLabel(f.desc, d.id);
    const bool table = (d.type & TYPE_TAB) != 0;
    // The length is set to 2 so that index 1 exists. Writing there and not at 0 also exercises the
    // table index.
    if (table) f.block->SetTableCount(d.id, 2);
    for (int r = 0; r < rounds; ++r) {
      const std::string problem = WriteReadBack(f, d, label, table ? 1 : 0, r);
      if (!problem.empty()) return problem;
    }
  }
  return "";
}

// A float spinner given NaN, infinities and values beyond its range clamps or refuses them, and
// stores a value inside the range as given.
std::string SpinnerProblem(Fixture& f, HeadlessPanel* panel, const PanelControl& pc,
                           const std::string& label, int& tried) {
  const ParamDef& d = *pc.def;
  std::vector<float> bad = {kNan, kInf, -kInf, kMaxFloat, -kMaxFloat};
  if (d.hasRange) {
    bad.push_back(d.rangeLow - 1.0f);
    // The nearest float beyond the end, which a comparison with any slack would let through: for a
    // low end of 1 this is about 0.99999994, while the line above tries 0.
    bad.push_back(std::nextafter(d.rangeLow, -kInf));
    bad.push_back(d.rangeHigh * 2.0f + 1.0f);
    bad.push_back(std::nextafter(d.rangeHigh, kInf));
  }
  for (float v : bad) {
    ++tried;
    const float before = ReadF(f.block, d.id).value_or(0);
    panel->SetSpinner(pc.id, v);
    // A failed read becomes NaN and so fails the next test without a branch of its own.
    const float after = ReadF(f.block, d.id).value_or(kNan);
    if (!std::isfinite(after) || !InRange(d, after))
      return label + ": " + Str(v) + " was stored as " + Str(after);
    // Needed for a parameter without a range: there the largest float is finite and counts as in
    // range, so the test above accepts it, and only this one notices that it was stored without a
    // clamp.
    if (SameBits(after, v)) return label + ": " + Str(v) + " was stored as given";
    // NaN lies on neither side of a range and so has no nearer end to clamp to; the value held
    // before must stay, bit for bit.
    if (std::isnan(v) && !SameBits(after, before))
      return label + ": NaN changed the value from " + Str(before) + " to " + Str(after);
  }
  // A valid value follows the bad ones, so a control that stopped taking input after them is found
  // as well.
  const float good = RandomFloat(f.rng, d);
  panel->SetSpinner(pc.id, good);
  const float back = ReadF(f.block, d.id).value_or(kNan);
  if (!SameBits(back, good))
    return label + ": " + Str(good) + " inside the range read back as " + Str(back);
  return "";
}

// A colour swatch given channels that are not finite stores finite ones, and a good colour as
// given.
std::string ColourProblem(Fixture& f, HeadlessPanel* panel, const PanelControl& pc,
                          const std::string& label, int& tried) {
  const ParamID id = pc.def->id;
  std::string problem;
  for (const Point3& v : {Point3(kNan, 0, 0), Point3(0, kInf, 0), Point3(0, 0, -kInf)}) {
    ++tried;
    panel->SetColor(pc.id, v);
    auto after = ReadP(f.block, id);
    if (!after || !Finite(*after)) {
      problem =
          label + ": colour " + Str(v) + " was stored as " + (after ? Str(*after) : "nothing");
      // Leaves the loop without returning, so that the valid colour below is still written over
      // the bad one.
      break;
    }
  }
  const Point3 good = RandomPoint(f.rng, TYPE_RGBA);
  panel->SetColor(pc.id, good);
  auto back = ReadP(f.block, id);
  if (problem.empty() && (!back || *back != good))
    problem = label + ": colour " + Str(good) + " did not read back";
  return problem;
}

std::string CheckBoxProblem(Fixture& f, HeadlessPanel* panel, const PanelControl& pc,
                            const std::string& label) {
  // On, off, on covers a change in both directions whatever state the box starts in.
  for (bool on : {true, false, true}) {
    panel->SetCheck(pc.id, on);
    if ((f.block->ReadInt(pc.def->id, 0, 0) != 0) != on)
      return label + ": the check box set " + (on ? "on" : "off") + " reads back otherwise";
  }
  return "";
}

// Every control of the open panel bound to a parameter, given bad and good input; the first
// problem, or empty. `tried` counts the bad inputs.
std::string PanelProblem(Fixture& f, HeadlessPanel* panel, int& tried) {
  for (const PanelControl& pc : PanelControls(f.cd, f.desc)) {
    // Push buttons have no parameter to read back, so they are passed over before `def` is used.
    if (!pc.def) continue;
    const ParamDef& d = *pc.def;
    const std::string label =
        ParamLabel(f.desc, d.id) + " through control " + std::to_string(pc.id);
    PluginCall call("a panel action");
    std::string problem;
    if (pc.kind == PanelControl::kSpinner && d.type == TYPE_FLOAT)
      problem = SpinnerProblem(f, panel, pc, label, tried);
    else if (pc.kind == PanelControl::kColour)
      problem = ColourProblem(f, panel, pc, label, tried);
    else if (pc.kind == PanelControl::kCheck)
      problem = CheckBoxProblem(f, panel, pc, label);
    if (!problem.empty()) return problem;
  }
  return "";
}

// Steering of every agent at a few steps, from ordinary states; empty when all is finite.
std::string SteeringProblem(BaseBehavior* b, const Rig& rig, Rng& rng, int steps) {
  for (int s = 0; s < steps; ++s) {
    // Tracking is updated for a frame before any agent is steered at it, beginning with frame 5.
    const TimeValue t = (5 + s) * GetTicksPerFrame();
    {
      PluginCall call("UpdateTracking");
      b->UpdateTracking(t);
    }
    for (HostNode* agent : rig.agents) {
      AgentState st;
      st.position = Point3(rng.Uniform(-40, 40), rng.Uniform(-40, 40), rng.Uniform(-2, 2));
      st.speedLimit = rng.Uniform(0.2f, 3.0f);
      // Each horizontal part is at most half the speed limit, so the speed stays below about 0.71
      // of the limit. `speed` is then derived from the velocity so that the two agree.
      st.velocity = Point3(rng.Uniform(-0.5f, 0.5f), rng.Uniform(-0.5f, 0.5f), 0) * st.speedLimit;
      st.speed = Length(st.velocity);
      st.accelLimit = rng.Uniform(0.01f, 0.5f);
      const float weight = rng.Uniform(0.0f, 2.0f);
      const SteerResult r = Steer(b, agent, st, t, weight);
      const std::string problem = RequestProblem(r, st.speedLimit, weight);
      if (!problem.empty())
        return std::string(agent->NameOfNode()) + " at frame " + std::to_string(5 + s) + ": " +
               problem;
    }
  }
  return "";
}

}  // namespace

// The order of the phases matters. Defaults are read while the block is untouched, then come the
// direct writes, then the panel, and each leaves its values for the next. Steering runs last, on
// whatever the panel left, and the first problem ends the check.
Outcome CheckParameters(const CheckContext& c) {
  Fixture f(c);
  if (!f.Open({.agents = 3, .behavior = true})) return Fail(f.error);
  if (!f.desc) return Fail("the block has no description");
  std::string problem = DefaultsProblem(f.block, f.desc);
  if (problem.empty()) problem = WritesProblem(f, c.Scaled(20));
  if (!problem.empty()) return Fail(problem);

  // The panel: out of range, NaN and infinities are clamped or refused.
  HeadlessPanel* panel = OpenBehaviorPanel(f.b);
  if (!panel)
    return Fail("the behavior's panel does not open: " +
                (HostMessages().empty() ? std::string("no message") : HostMessages().back().text));
  int tried = 0;
  problem = PanelProblem(f, panel, tried);
  // The panel is closed before the problem is looked at, so a failed check does not leave it open.
  CloseBehaviorPanel(f.b);
  if (!problem.empty()) return Fail(problem);

  // Steering with the values the panel left stays finite.
  f.rig.Wire(f.block, f.rng);
  // The node parameters were wired again just before this, since the random writes may have left
  // them null or on any node of the rig.
  const std::string steering = SteeringProblem(f.b, f.rig, f.rng, c.Scaled(30));
  if (!steering.empty()) return Fail("steering after the parameter writes: " + steering);
  return Pass(std::to_string(f.desc->Count()) + " parameters; " + std::to_string(tried) +
              " bad panel inputs clamped or refused; steering finite");
}

}  // namespace hostsim::validate
