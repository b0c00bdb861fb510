// Checks of behaviors and their blocks: many instances and duplicates, the
// parameters and the panel, saving and loading, undo.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>

#include "hostsim/core/core_host.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/module_registry.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/refs_host.h"
#include "hostsim/core/resource.h"
#include "hostsim/sim/scene_file.h"
#include "hostsim/core/undo_stack.h"
#include "hostsim/validate/checks.h"

namespace hostsim::validate {

// ---------------------------------------------------------------- parameter values

namespace {

// The pool holds texts that are hard on a saver and a parser: empty, beyond ASCII, with quotes, a
// backslash, control characters, an opening brace and a decimal comma. About one draw in ten gives
// 200 to 399 characters instead, to go past short fixed buffers.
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
  return pool[rng.Below(static_cast<int>(sizeof pool / sizeof pool[0]))];
}

// Null is one more entry in the list, not a separate chance: four agents, a mover, a still node
// and null make seven candidates. Without null the rig must hold at least one node, or there is
// nothing to index.
SceneNode* RandomNode(Rng& rng, const Rig& rig, bool allowNull) {
  std::vector<SceneNode*> nodes(rig.agents.begin(), rig.agents.end());
  if (rig.mover) nodes.push_back(rig.mover);
  if (rig.still) nodes.push_back(rig.still);
  if (allowNull) nodes.push_back(nullptr);
  return nodes[rng.Below(static_cast<int>(nodes.size()))];
}

// The result stays inside the parameter's range when it has one, which callers rely on when they
// expect a write to be accepted unchanged.
float RandomFloat(Rng& rng, const ParamDef& d) {
  if (d.hasRange) {
    // About one draw in ten is exactly a bound, where an off-by-one comparison would show. For the
    // rest, a range of 0 to 1000 is cut to 0 to 50 in seven cases of ten, while a range of 0 to 1
    // is not changed by the cut.
    if (rng.Chance(0.1)) return rng.Chance(0.5) ? d.rangeLow : d.rangeHigh;
    // Often small, sometimes anywhere in the range.
    const float hi = rng.Chance(0.7) ? std::min(d.rangeHigh, d.rangeLow + 50.0f) : d.rangeHigh;
    return rng.Uniform(d.rangeLow, hi);
  }
  return rng.Uniform(-100.0f, 100.0f);
}

Point3 RandomPoint(Rng& rng, ParamType base) {
  // Colour channels stay within 0 to 1, the same limits that CheckParameters demands of a new
  // block's colours.
  if (base == TYPE_RGBA) return Point3(rng.Uniform(0, 1), rng.Uniform(0, 1), rng.Uniform(0, 1));
  return Point3(rng.Uniform(-10, 10), rng.Uniform(-10, 10), rng.Uniform(-10, 10));
}

// One entry of base type `base` at table index `k`.
void WriteRandom(HostParamBlock* block, const ParamDef& d, ParamType base, int k, Rng& rng,
                 const Rig& rig) {
  // A plain parameter is written with k = 0. For a table the caller must have set the count so
  // that entry k exists. A base type not listed here is left unwritten.
  switch (base) {
    case TYPE_FLOAT:
      block->WriteValue(d.id, 0, RandomFloat(rng, d), k);
      break;
    case TYPE_INT:
      // The cast drops the fraction, so 7.9 is written as 7. Without a range the values run from
      // -50 to 49.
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
      // The temporary string lives until the end of this statement, so the pointer is valid for
      // the length of the call but not after it.
      block->WriteValue(d.id, 0, RandomText(rng).c_str(), k);
      break;
    case TYPE_INODE:
      block->WriteValue(d.id, 0, RandomNode(rng, rig, true), k);
      break;
    default:
      break;
  }
}

}  // namespace

// Gives each parameter of a listed type a random value, as a table, as animation keys or as a
// single value. The draws follow the order of the description, so the same seed and the same
// description give the same block.
void RandomizeParams(HostParamBlock* block, Rng& rng, const Rig& rig) {
  ParamBlockDesc2* desc = block->BlockDesc();
  if (!desc) return;
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& d = *desc->ParamAt(i);
    const ParamType base = d.type & ~TYPE_TAB;
    if (d.type & TYPE_TAB) {
      // Zero to four entries. The count is set before the entries are written, and an empty table
      // is one of the cases that the duplicate and save checks should meet.
      const int n = rng.Below(5);
      block->SetTableCount(d.id, n);
      for (int k = 0; k < n; ++k) WriteRandom(block, d, base, k, rng, rig);
      continue;
    }
    if (base == TYPE_FLOAT && (d.flags & P_ANIMATABLE) && rng.Chance(0.3)) {
      std::vector<FloatKey> keys;
      const int n = 1 + rng.Below(3);
      // Key k falls on frames 10k to 10k + 9, so three keys lie in 0 to 9, 10 to 19 and 20 to 29.
      // That keeps their times ascending and free of duplicates without a sort.
      for (int k = 0; k < n; ++k)
        keys.push_back({(k * 10 + rng.Below(10)) * GetTicksPerFrame(), RandomFloat(rng, d)});
      block->SetFloatKeys(d.id, keys);
      continue;
    }
    WriteRandom(block, d, base, 0, rng, rig);
  }
}

// Makes one parameter differ from its present value and returns its label, or an empty string when
// none could be changed. The separation tests need that distinction, because "nothing changed
// elsewhere" means little if nothing was changed at all.
std::string ChangeOneParam(HostParamBlock* block, Rng& rng, const Rig& rig) {
  ParamBlockDesc2* desc = block->BlockDesc();
  if (!desc || desc->Count() == 0) return "";
  const std::vector<SavedParam> before = block->Save();
  // Try the parameters from a random start until one takes a new value.
  const int start = rng.Below(desc->Count());
  // Wraps around the end so that each parameter gets its turn once: with five parameters and start
  // 3 the order is 3, 4, 0, 1, 2.
  for (int n = 0; n < desc->Count(); ++n) {
    const ParamDef& d = *desc->ParamAt((start + n) % desc->Count());
    const ParamType base = d.type & ~TYPE_TAB;
    // A random draw can hit the value already stored, so a parameter gets four tries before the
    // next one is taken.
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (d.type & TYPE_TAB) {
        // A table is changed by adding an entry. The old count is the index of the new last entry,
        // and the longer table differs whatever value is drawn for it.
        const int count = block->TableCount(d.id);
        block->SetTableCount(d.id, count + 1);
        WriteRandom(block, d, base, count, rng, rig);
      } else if (base == TYPE_INODE) {
        // Switches between two nodes of the rig: the still node gives way to the mover, and
        // anything else, null included, to the still node.
        SceneNode* now = block->ReadNode(d.id, 0, 0);
        block->WriteValue(d.id, 0,
                          static_cast<SceneNode*>(now == rig.still ? rig.mover : rig.still), 0);
      } else if (base == TYPE_STRING) {
        const char* now = "";
        Interval valid;
        block->ReadValue(d.id, 0, now, valid, 0);
        // Copied into a string of its own before the write, since the pointer may refer to the
        // text the block holds. The added character makes the new text differ from the old one.
        const std::string next = std::string(now ? now : "") + "+";
        block->WriteValue(d.id, 0, next.c_str(), 0);
      } else if (base == TYPE_BOOL || base == TYPE_INT) {
        // Zero becomes 1 and anything else becomes 0, so the value written differs from the one
        // read without a random draw.
        block->WriteValue(d.id, 0, block->ReadInt(d.id, 0, 0) == 0 ? 1 : 0, 0);
      } else {
        WriteRandom(block, d, base, 0, rng, rig);
      }
      // Judged by the saved form and not by what WriteValue answers, so a value that the block
      // clamps back to the old one does not count as a change.
      if (!FirstDifference(before, block->Save(), desc).empty()) return ParamLabel(desc, d.id);
    }
  }
  return "";
}

// ---------------------------------------------------------------- panels

HeadlessPanel* OpenBehaviorPanel(BaseBehavior* b) {
  {
    PluginCall call("BeginEditParams");
    b->BeginEditParams(GetCOREInterface(), 0, nullptr);
  }
  // Null when no panel came up, which callers have to test. The guarded block above ends first, so
  // this query of the host is not part of the plug-in call.
  return HeadlessPanel::Current();
}

// The counterpart of OpenBehaviorPanel. The checks call it before they return a failure found
// while the panel was open.
void CloseBehaviorPanel(BaseBehavior* b) {
  PluginCall call("EndEditParams");
  b->EndEditParams(GetCOREInterface(), 0, nullptr);
}

// Lists the controls of the behavior's dialog that a test can work, in the dialog's order.
// Controls bound to a parameter carry its definition; a button bound to none is listed as kPush
// with a null `def`. The list is empty when the resources, the description or the dialog template
// is not found.
std::vector<PanelControl> PanelControls(ClassDesc2* cd, ParamBlockDesc2* desc) {
  std::vector<PanelControl> out;
  const ResourceData* res = cd ? ResourcesOf(cd->ResourceInstance()) : nullptr;
  if (!res || !desc) return out;
  auto dialog = res->dialogs.find(desc->DialogTemplate());
  if (dialog == res->dialogs.end()) return out;
  for (const DialogControl& control : dialog->second.controls) {
    const ParamDef* bound = nullptr;
    for (int i = 0; i < desc->Count() && !bound; ++i) {
      const ParamDef* d = desc->ParamAt(i);
      if (!d->hasControl) continue;
      // A spinner parameter has two control ids and either may be the one found in the dialog. For
      // the other kinds only the first id is compared, because the second has no meaning for them
      // here.
      if (d->controlIds[0] == control.id ||
          (d->controlKind == TYPE_SPINNER && d->controlIds[1] == control.id))
        bound = d;
    }
    if (bound) {
      switch (bound->controlKind) {
        case TYPE_SPINNER:
          out.push_back({PanelControl::kSpinner, control.id, bound});
          break;
        case TYPE_SINGLECHECKBOX:
          out.push_back({PanelControl::kCheck, control.id, bound});
          break;
        case TYPE_COLORSWATCH:
          out.push_back({PanelControl::kColour, control.id, bound});
          break;
        case TYPE_PICKNODEBUTTON:
          out.push_back({PanelControl::kPick, control.id, bound});
          break;
        // A bound control of another kind is left out. The `continue` below still applies to it,
        // so it is not taken for an unbound push button.
        default:
          break;
      }
      continue;
    }
    std::string kind = control.kind;
    // Lowered so that "PUSHBUTTON" and "DefPushButton" both match the search below. The lambda
    // takes an unsigned char because std::tolower is undefined for negative values other than EOF.
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    if (kind.find("button") != std::string::npos)
      out.push_back({PanelControl::kPush, control.id, nullptr});
  }
  return out;
}

// Works one control the way a user might, with a random value suited to its kind. `c.def` is read
// for spinners, which are listed only with a definition; the push branch must not touch it, as it
// is null there.
void RandomPanelAction(HeadlessPanel* panel, const PanelControl& c, Rng& rng, const Rig& rig) {
  PluginCall call("a panel action");
  switch (c.kind) {
    case PanelControl::kSpinner: {
      float v = RandomFloat(rng, *c.def);
      // About one spinner action in five on a ranged parameter aims outside: a range of 0 to 5
      // gives -10 or 10. The panel then has to clamp or refuse the value, and the undo and save
      // checks run over the outcome.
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
      // No null here: picking in the viewport yields a node, unlike a write to the block, which
      // can clear one.
      panel->Pick(c.id, RandomNode(rng, rig, false));
      break;
    case PanelControl::kPush: {
      // The answer is queued before the press because the button's code may ask for it while Press
      // is still running. About three presses in ten get no choice; the others get a random set of
      // agents, which can be empty.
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

// ---------------------------------------------------------------- instances

namespace {

// Live-object counts of the host at one moment. Any change from the baseline is reported, a fall
// as well as a rise, since a release too many is as wrong as one too few.
struct Counts {
  int targets, notifications, blocks;
  static Counts Now() {
    return {LiveTargetCount(), RegisteredNotificationCount(), LiveParamBlockCount()};
  }
  std::string Since(const Counts& b) const {
    std::string s;
    // Adds one entry per counter that differs, for example "live parameter blocks 12 -> 13". Equal
    // counters add nothing, so an empty string means that the two snapshots agree.
    auto note = [&](const char* what, int was, int is) {
      if (was != is)
        s += (s.empty() ? "" : ", ") + std::string(what) + " " + std::to_string(was) + " -> " +
             std::to_string(is);
    };
    note("live reference targets", b.targets, targets);
    note("notification registrations", b.notifications, notifications);
    note("live parameter blocks", b.blocks, blocks);
    return s;
  }
};

}  // namespace

Outcome CheckInstances(const CheckContext& c) {
  // The module is declared before the rig and the behaviors made from it, so its destructor runs
  // after the rig's.
  LoadedModule m;
  std::string error;
  if (!m.Load(c.plugin, error)) return Fail(error);
  ClassDesc2* cd = m.Desc();
  Rig rig;
  rig.Build(c.seed, 4);
  Rng rng(c.seed);
  // The first behavior may build module-level state that lasts; it is not a leak.
  BaseBehavior* warm = CreateBehavior(cd, error);
  if (!warm) return Fail(error);
  // Destroyed before the baseline is read; otherwise the first comparison would be off by this
  // behavior's own objects.
  warm->DestroySelf();
  const Counts baseline = Counts::Now();

  const int n = c.Scaled(1000);
  for (int i = 0; i < n; ++i) {
    const std::string which = "behavior " + std::to_string(i + 1);
    BaseBehavior* b = CreateBehavior(cd, error);
    if (!b) return Fail(which + ": " + error);
    HostParamBlock* block = BlockOf(b);
    ParamBlockDesc2* desc = block->BlockDesc();
    if (i % 2 == 0) RandomizeParams(block, rng, rig);
    RemapDir remap;
    ReferenceTarget* copy = nullptr;
    {
      PluginCall call("Duplicate");
      copy = b->Duplicate(remap);
    }
    // The cast gives null both for a null pointer and for an object of another kind; the message
    // below tells the two apart by looking at `copy`.
    auto* dup = dynamic_cast<BaseBehavior*>(copy);
    if (!dup) {
      b->DestroySelf();
      return Fail(which + ": Duplicate made " +
                  (copy ? "an object that is not a behavior" : "nothing"));
    }
    HostParamBlock* dupBlock = BlockOf(dup);
    // The tests below run only while `problem` is empty, so the first finding is the one reported,
    // and the pair is destroyed before the return.
    std::string problem;
    if (!dupBlock)
      problem = "the duplicate has no parameter block";
    else if (dupBlock == block)
      problem = "the duplicate shares its original's parameter block";
    else if (dup->ClassIdentifier() != b->ClassIdentifier())
      problem = "the duplicate is of another class";
    if (problem.empty()) {
      // Both sides are compared in their saved form with one description, so tables, keys and
      // nodes are covered along with plain values.
      const std::string diff = FirstDifference(block->Save(), dupBlock->Save(), desc);
      if (!diff.empty()) problem = "the duplicate differs from its original: " + diff;
    }
    if (problem.empty()) {
      // Each changed alone leaves the other as it was.
      const auto original = block->Save();
      const std::string changed = ChangeOneParam(dupBlock, rng, rig);
      const std::string diff = FirstDifference(original, block->Save(), desc);
      // Both must be non-empty: a change has to have taken place in one block and to have shown up
      // in the other.
      if (!changed.empty() && !diff.empty())
        problem = "changing the duplicate's " + changed + " changed the original: " + diff;
    }
    if (problem.empty()) {
      // A fresh snapshot is needed, because the duplicate was changed in the step before and no
      // longer equals the original.
      const auto copied = dupBlock->Save();
      const std::string changed = ChangeOneParam(block, rng, rig);
      const std::string diff = FirstDifference(copied, dupBlock->Save(), desc);
      if (!changed.empty() && !diff.empty())
        problem = "changing the original's " + changed + " changed the duplicate: " + diff;
    }
    {
      PluginCall call("DestroySelf");
      dup->DestroySelf();
      b->DestroySelf();
    }
    if (!problem.empty()) return Fail(which + ": " + problem);
    // The comparison runs after each hundred and once more after the last, so a run whose count is
    // no multiple of 100 still has its tail examined.
    if ((i + 1) % 100 == 0 || i + 1 == n) {
      const std::string left = Counts::Now().Since(baseline);
      if (!left.empty())
        return Fail("after " + std::to_string(i + 1) +
                    " behaviors and their duplicates were destroyed: " + left);
    }
  }
  return Pass(std::to_string(n) +
              " behaviors and duplicates made and destroyed; counts back to baseline");
}

// ---------------------------------------------------------------- parameters

namespace {

bool InRange(const ParamDef& d, float v) {
  // NaN fails both comparisons, so it counts as outside when there is a range. Without a range it
  // passes, which is why callers test std::isfinite as well.
  return !d.hasRange || (v >= d.rangeLow && v <= d.rangeHigh);
}

std::string RangeText(const ParamDef& d) { return Str(d.rangeLow) + " to " + Str(d.rangeHigh); }

// Stricter than ==: 0.0 and -0.0 differ, while two NaNs with equal bits are the same. "Reads back
// exactly" is meant in this sense.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reads a float parameter, or nullopt when the read fails.
std::optional<float> ReadF(HostParamBlock* block, ParamID id) {
  // The read is at time 0 and entry 0. Returning nullopt keeps a failed read apart from a stored
  // zero.
  float v = 0;
  Interval valid;
  if (!block->ReadValue(id, 0, v, valid, 0)) return std::nullopt;
  return v;
}

std::optional<Point3> ReadP(HostParamBlock* block, ParamID id, int k = 0) {
  // `k` selects a table entry; for a plain parameter it stays 0.
  Point3 v;
  Interval valid;
  if (!block->ReadValue(id, 0, v, valid, k)) return std::nullopt;
  return v;
}

// Steering of every agent at a few steps, from ordinary states; empty when all is finite.
std::string SteeringProblem(BaseBehavior* b, const Rig& rig, Rng& rng, int steps) {
  // Starts at frame 5, so 30 steps cover frames 5 to 34. The first agent whose request is faulty
  // ends the run and is named with its frame.
  for (int s = 0; s < steps; ++s) {
    const TimeValue t = (5 + s) * GetTicksPerFrame();
    {
      // Tracking is brought to time t before any agent is steered at t, the same order that
      // Outputs uses.
      PluginCall call("UpdateTracking");
      b->UpdateTracking(t);
    }
    for (HostNode* agent : rig.agents) {
      AgentState st;
      st.position = Point3(rng.Uniform(-40, 40), rng.Uniform(-40, 40), rng.Uniform(-2, 2));
      st.speedLimit = rng.Uniform(0.2f, 3.0f);
      // Scaling by the limit keeps the start below it: the largest draw, 0.5 on both axes, gives a
      // length of about 0.71 times speedLimit. The state is thus an ordinary one, and a bad
      // request cannot be blamed on an excessive start speed.
      st.velocity = Point3(rng.Uniform(-0.5f, 0.5f), rng.Uniform(-0.5f, 0.5f), 0) * st.speedLimit;
      st.speed = std::sqrt(DotProd(st.velocity, st.velocity));
      st.accelLimit = rng.Uniform(0.01f, 0.5f);
      const float weight = rng.Uniform(0.0f, 2.0f);
      const SteerResult r = Steer(b, agent, st, t, weight);
      // The limit and the weight used for the call go along, because the request is judged against
      // them.
      const std::string problem = RequestProblem(r, st.speedLimit, weight);
      if (!problem.empty())
        return std::string(agent->NameOfNode()) + " at frame " + std::to_string(5 + s) + ": " +
               problem;
    }
  }
  return "";
}

}  // namespace

Outcome CheckParameters(const CheckContext& c) {
  // Four stages on one behavior: the values of a new block, exact read-back of writes, bad input
  // through the panel, and steering with what the panel left. The order matters, because the first
  // stage must see the block before anything has written to it.
  LoadedModule m;
  std::string error;
  if (!m.Load(c.plugin, error)) return Fail(error);
  ClassDesc2* cd = m.Desc();
  Rig rig;
  rig.Build(c.seed, 3);
  Rng rng(c.seed);
  BaseBehavior* b = CreateBehavior(cd, error);
  if (!b) return Fail(error);
  // Declared after the module and the rig, so it is destroyed before them on each return path; no
  // explicit DestroySelf appears below.
  BehaviorGuard destroy(b);
  HostParamBlock* block = BlockOf(b);
  ParamBlockDesc2* desc = block->BlockDesc();
  if (!desc) return Fail("the block has no description");

  // Defaults inside their ranges, in the description and in a new block.
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& d = *desc->ParamAt(i);
    const std::string label = ParamLabel(desc, d.id);
    // Tested first, since an inverted range would make the default and value tests below fail with
    // a misleading message.
    if (d.hasRange && d.rangeLow > d.rangeHigh)
      return Fail(label + ": range " + RangeText(d) + " is empty");
    if (d.type == TYPE_FLOAT && d.hasRange && d.hasDefault && !InRange(d, d.defFloat))
      return Fail(label + ": default " + Str(d.defFloat) + " outside its range " + RangeText(d));
    if (d.type == TYPE_FLOAT) {
      auto v = ReadF(block, d.id);
      if (!v) return Fail(label + ": a new block's value cannot be read");
      // The finite test catches NaN or infinity in a parameter without a range, which InRange
      // would let pass.
      if (!std::isfinite(*v) || !InRange(d, *v))
        return Fail(label + ": a new block holds " + Str(*v) + ", outside its range " +
                    RangeText(d));
    }
    if ((d.type == TYPE_INT || d.type == TYPE_BOOL) && d.hasRange) {
      const int v = block->ReadInt(d.id, 0, 0);
      if (v < d.rangeLow || v > d.rangeHigh)
        return Fail(label + ": a new block holds " + std::to_string(v) + ", outside its range");
    }
    if (d.type == TYPE_RGBA) {
      auto v = ReadP(block, d.id);
      if (!v) return Fail(label + ": a new block's colour cannot be read");
      for (float ch : {v->x, v->y, v->z})
        if (!(ch >= 0.0f && ch <= 1.0f))
          return Fail(label + ": a new block's colour " + Str(*v) + " is not within 0 to 1");
    }
  }

  // Writes inside the range read back exactly.
  const int rounds = c.Scaled(20);
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& d = *desc->ParamAt(i);
    const std::string label = ParamLabel(desc, d.id);
    const ParamType base = d.type & ~TYPE_TAB;
    const bool table = (d.type & TYPE_TAB) != 0;
    // A table gets two entries and the test works on the second, so a block that ignored the index
    // and used entry 0 for both the write and the read would need more than this test to be found,
    // but one that mishandles index 1 fails.
    if (table) block->SetTableCount(d.id, 2);
    const int k = table ? 1 : 0;
    for (int r = 0; r < rounds; ++r) {
      switch (base) {
        case TYPE_FLOAT: {
          // The first two rounds take the bounds themselves, which count as inside the range;
          // later rounds take random values.
          const float v = r == 0 && d.hasRange   ? d.rangeLow
                          : r == 1 && d.hasRange ? d.rangeHigh
                                                 : RandomFloat(rng, d);
          if (!block->WriteValue(d.id, 0, v, k))
            return Fail(label + ": writing " + Str(v) + " (inside its range) was refused");
          float back = 0;
          Interval valid;
          block->ReadValue(d.id, 0, back, valid, k);
          // Compared by bits, so a value that was rounded or passed through text on its way is
          // reported even if it prints the same.
          if (!SameBits(v, back))
            return Fail(label + ": wrote " + Str(v) + ", read back " + Str(back));
          break;
        }
        case TYPE_INT:
        case TYPE_BOOL: {
          // Bools alternate 0 and 1 with the round number, so both values are met after two
          // rounds. Integers without a range run from -500 to 499.
          const int v = base == TYPE_BOOL ? r % 2
                                          : (d.hasRange ? static_cast<int>(RandomFloat(rng, d))
                                                        : rng.Below(1000) - 500);
          block->WriteValue(d.id, 0, v, k);
          // Starts at -1, which is neither 0 nor 1, so for a bool a read that stores nothing is
          // noticed.
          int back = -1;
          Interval valid;
          block->ReadValue(d.id, 0, back, valid, k);
          if (back != v)
            return Fail(label + ": wrote " + std::to_string(v) + ", read back " +
                        std::to_string(back));
          break;
        }
        case TYPE_RGBA:
        case TYPE_POINT3: {
          const Point3 v = RandomPoint(rng, base);
          block->WriteValue(d.id, 0, v, k);
          auto back = ReadP(block, d.id, k);
          // The pointer-like test comes first, so the channels are looked at only when the read
          // succeeded.
          if (!back ||
              !(SameBits(back->x, v.x) && SameBits(back->y, v.y) && SameBits(back->z, v.z)))
            return Fail(label + ": wrote " + Str(v) + ", read back " +
                        (back ? Str(*back) : "nothing"));
          break;
        }
        case TYPE_STRING: {
          const std::string v = RandomText(rng);
          block->WriteValue(d.id, 0, v.c_str(), k);
          const char* back = nullptr;
          Interval valid;
          block->ReadValue(d.id, 0, back, valid, k);
          // A null pointer is ruled out before the comparison, which reads `back` as a C string.
          if (!back || v != back)
            return Fail(label + ": wrote \"" + v + "\", read back \"" + (back ? back : "(null)") +
                        "\"");
          break;
        }
        case TYPE_INODE: {
          SceneNode* v = RandomNode(rng, rig, true);
          block->WriteValue(d.id, 0, v, k);
          if (block->ReadNode(d.id, 0, k) != v)
            return Fail(label + ": a written node does not read back");
          break;
        }
        default:
          break;
      }
    }
  }

  // The panel: out of range, NaN and infinities are clamped or refused.
  HeadlessPanel* panel = OpenBehaviorPanel(b);
  // The last host message, if there is one, is added to the failure, because it may say why the
  // panel was not opened.
  if (!panel)
    return Fail("the behavior's panel does not open: " +
                (HostMessages().empty() ? std::string("no message") : HostMessages().back().text));
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float maxf = std::numeric_limits<float>::max();
  int tried = 0;
  // Collected instead of returned, because the panel has to be closed before the check ends.
  std::string problem;
  for (const PanelControl& pc : PanelControls(cd, desc)) {
    if (!problem.empty()) break;
    // Push buttons have no parameter behind them and so no value whose storage could be tested.
    if (!pc.def) continue;
    const ParamDef& d = *pc.def;
    const std::string label = ParamLabel(desc, d.id) + " through control " + std::to_string(pc.id);
    PluginCall call("a panel action");
    if (pc.kind == PanelControl::kSpinner && d.type == TYPE_FLOAT) {
      std::vector<float> bad = {nan, inf, -inf, maxf, -maxf};
      // For a range the nearest floats on either side are added, which find a comparison off by
      // the smallest step, and values further out. The + 1 keeps the last of these outside when
      // the upper bound is 0: 0 * 2 + 1 = 1.
      if (d.hasRange) {
        bad.push_back(d.rangeLow - 1.0f);
        bad.push_back(std::nextafter(d.rangeLow, -inf));
        bad.push_back(d.rangeHigh * 2.0f + 1.0f);
        bad.push_back(std::nextafter(d.rangeHigh, inf));
      }
      for (float v : bad) {
        ++tried;
        const float before = ReadF(block, d.id).value_or(0);
        panel->SetSpinner(pc.id, v);
        // A failed read becomes NaN here, so it falls into the first test below and is reported
        // instead of passing as a number.
        const float after = ReadF(block, d.id).value_or(nan);
        if (!std::isfinite(after) || !InRange(d, after)) {
          problem = label + ": " + Str(v) + " was stored as " + Str(after);
          break;
        }
        // Needed for a parameter without a range: the largest float is finite and InRange accepts
        // it, but it must not be stored as given. For ranged parameters the test above already
        // covers the case.
        if (SameBits(after, v)) {
          problem = label + ": " + Str(v) + " was stored as given";
          break;
        }
        // Other bad values may end up at a bound, but NaN has no nearest bound, so the old value
        // has to stay as it was.
        if (std::isnan(v) && !SameBits(after, before)) {
          problem = label + ": NaN changed the value from " + Str(before) + " to " + Str(after);
          break;
        }
      }
      // The inner breaks leave only the loop over the bad values; this one leaves the loop over
      // the controls.
      if (!problem.empty()) break;
      // And inside the range, the value given is stored.
      const float good = RandomFloat(rng, d);
      panel->SetSpinner(pc.id, good);
      const float back = ReadF(block, d.id).value_or(nan);
      if (!SameBits(back, good))
        problem = label + ": " + Str(good) + " inside the range read back as " + Str(back);
    } else if (pc.kind == PanelControl::kColour) {
      // Each colour has one bad channel in a different place, so a test of the first channel alone
      // would not be enough to pass.
      for (const Point3& v : {Point3(nan, 0, 0), Point3(0, inf, 0), Point3(0, 0, -inf)}) {
        ++tried;
        panel->SetColor(pc.id, v);
        auto after = ReadP(block, d.id);
        if (!after || !std::isfinite(after->x) || !std::isfinite(after->y) ||
            !std::isfinite(after->z)) {
          problem =
              label + ": colour " + Str(v) + " was stored as " + (after ? Str(*after) : "nothing");
          break;
        }
      }
      const Point3 good = RandomPoint(rng, TYPE_RGBA);
      panel->SetColor(pc.id, good);
      auto back = ReadP(block, d.id);
      // The earlier finding is kept if there is one. Otherwise the colour must come back exactly,
      // not merely close to the one given.
      if (problem.empty() && (!back || *back != good))
        problem = label + ": colour " + Str(good) + " did not read back";
    } else if (pc.kind == PanelControl::kCheck) {
      // On, off, on: whatever state the box starts in, at least two of the three settings are real
      // changes.
      for (bool on : {true, false, true}) {
        panel->SetCheck(pc.id, on);
        if ((block->ReadInt(d.id, 0, 0) != 0) != on) {
          problem = label + ": the check box set " + (on ? "on" : "off") + " reads back otherwise";
          break;
        }
      }
    }
  }
  // Reached with and without a problem, so the panel is closed before the failure is returned.
  CloseBehaviorPanel(b);
  if (!problem.empty()) return Fail(problem);

  // Steering with the values the panel left stays finite.
  rig.Wire(block, rng);
  // The agents get ordinary states here, so a request that is not acceptable comes from the
  // parameter values and not from the input.
  const std::string steering = SteeringProblem(b, rig, rng, c.Scaled(30));
  if (!steering.empty()) return Fail("steering after the parameter writes: " + steering);
  return Pass(std::to_string(desc->Count()) + " parameters; " + std::to_string(tried) +
              " bad panel inputs clamped or refused; steering finite");
}

// ---------------------------------------------------------------- save-load

namespace {

// The saved form as JSON, floats as their bit patterns so that nothing is lost, nodes by name.
SceneJson SavedToJson(const std::vector<SavedParam>& saved) {
  // One object per parameter with its id, its type including the table flag, its values and, if it
  // has some, its keys. SavedFromText reads exactly this layout, so the two have to be changed
  // together.
  SceneJson list = SceneJson::array();
  // Written as an integer: 1.0f becomes 1065353216. Neither rounding nor the locale's decimal
  // separator can then alter the value, which is what lets the bytes of two files be compared.
  auto bits = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  };
  for (const SavedParam& p : saved) {
    SceneJson j;
    j["id"] = p.id;
    j["type"] = p.type;
    SceneJson values = SceneJson::array();
    // The table flag is dropped for choosing the form of an entry; the full type is stored above,
    // so the reader still learns whether it was a table.
    const ParamType base = p.type & ~TYPE_TAB;
    for (const StoredValue& v : p.values) {
      switch (base) {
        case TYPE_FLOAT:
          values.push_back(bits(v.f));
          break;
        case TYPE_INT:
        case TYPE_BOOL:
          values.push_back(v.i);
          break;
        case TYPE_RGBA:
        case TYPE_POINT3:
          values.push_back(SceneJson::array({bits(v.p.x), bits(v.p.y), bits(v.p.z)}));
          break;
        case TYPE_STRING:
          values.push_back(v.s);
          break;
        case TYPE_INODE:
          // A pointer would mean nothing in another process. The reader looks the name up in its
          // own scene, so the names must be unique there.
          values.push_back(v.node ? SceneJson(v.node->NameOfNode()) : SceneJson(nullptr));
          break;
        default:
          // A null holds the place of an entry of an unlisted type, so the number of entries is
          // kept.
          values.push_back(nullptr);
          break;
      }
    }
    j["values"] = values;
    // The member is left out when there are no keys; the reader treats its absence as "none".
    if (!p.keys.empty()) {
      SceneJson keys = SceneJson::array();
      for (const FloatKey& k : p.keys) keys.push_back(SceneJson::array({k.t, bits(k.v)}));
      j["keys"] = keys;
    }
    list.push_back(j);
  }
  return list;
}

std::string SavedText(const std::vector<SavedParam>& saved) {
  // The `replace` handler puts a substitute character for invalid UTF-8, where the default one
  // would throw.
  return SavedToJson(saved).dump(1, ' ', false, SceneJson::error_handler_t::replace) + "\n";
}

// The inverse of SavedText. On false `error` is set and `out` may already hold the parameters read
// before the fault, so a caller must not use it.
bool SavedFromText(const std::string& text, std::vector<SavedParam>& out, std::string& error) {
  out.clear();
  // Exceptions are switched off for the parse, so bad syntax gives a discarded value that is
  // tested below.
  SceneJson root = SceneJson::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_array()) {
    error = "the saved file is not a JSON array";
    return false;
  }
  auto fromBits = [](const SceneJson& j) {
    const std::uint32_t u = j.get<std::uint32_t>();
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  };
  // `at` and `get` throw for a missing member or a wrong type; the handler at the end turns that
  // into an error text for the caller.
  try {
    for (const SceneJson& j : root) {
      SavedParam p;
      p.id = j.at("id").get<ParamID>();
      p.type = j.at("type").get<ParamType>();
      const ParamType base = p.type & ~TYPE_TAB;
      for (const SceneJson& v : j.at("values")) {
        StoredValue s;
        s.type = base;
        switch (base) {
          case TYPE_FLOAT:
            s.f = fromBits(v);
            break;
          case TYPE_INT:
          case TYPE_BOOL:
            s.i = v.get<int>();
            break;
          case TYPE_RGBA:
          case TYPE_POINT3:
            s.p = Point3(fromBits(v.at(0)), fromBits(v.at(1)), fromBits(v.at(2)));
            break;
          case TYPE_STRING:
            s.s = v.get<std::string>();
            break;
          case TYPE_INODE:
            if (!v.is_null()) {
              // The scene must already hold the nodes. LoadSide therefore builds its rig before it
              // reads the file, with the same seed and agent count as the saver. An unknown name
              // is an error and not a null node, which would hide the loss.
              s.node = Scene::Current().Find(v.get<std::string>());
              if (!s.node) {
                error = "the saved file names node \"" + v.get<std::string>() +
                        "\", which the scene lacks";
                return false;
              }
            }
            break;
          default:
            break;
        }
        p.values.push_back(s);
      }
      if (j.contains("keys"))
        for (const SceneJson& k : j.at("keys"))
          p.keys.push_back({k.at(0).get<TimeValue>(), fromBits(k.at(1))});
      out.push_back(std::move(p));
    }
  } catch (const std::exception& e) {
    error = std::string("the saved file is malformed: ") + e.what();
    return false;
  }
  return true;
}

// What the behavior does with its parameters: steering and drawing of every agent at fixed states,
// one labelled line per call, "LABEL: name=value ...".
std::string Outputs(BaseBehavior* b, const Rig& rig, std::uint64_t seed) {
  // A generator of its own, seeded from the argument, makes the states independent of how many
  // draws the caller has used. The saver draws far more than the loader, yet both meet the same
  // agents here.
  Rng rng(seed ^ 0x5eed);
  std::string out;
  CountingViewport vp;
  // std::to_chars ignores the locale and gives the shortest text that reads back to the same
  // double, so equal sums give equal text under a comma locale too.
  auto num = [](double v) {
    char buffer[40];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
  };
  // Two neighbouring frames and then a jump, so that behavior which depends on the previous frame
  // is run both ways.
  for (int frame : {3, 4, 9}) {
    const TimeValue t = frame * GetTicksPerFrame();
    {
      PluginCall call("UpdateTracking");
      b->UpdateTracking(t);
    }
    for (size_t i = 0; i < rig.agents.size(); ++i) {
      AgentState st;
      st.position = Point3(rng.Uniform(-30, 30), rng.Uniform(-30, 30), 0);
      st.speedLimit = rng.Uniform(0.5f, 2.0f);
      st.velocity = Point3(rng.Uniform(-0.5f, 0.5f), rng.Uniform(-0.5f, 0.5f), 0);
      st.speed = std::sqrt(DotProd(st.velocity, st.velocity));
      // Called before AgentOf's draws are read below, so the lines describe what this call
      // produced for this agent.
      const SteerResult r = Steer(b, rig.agents[i], st, t, 1.0f);
      const std::string label =
          "frame " + std::to_string(frame) + " " + rig.agents[i]->NameOfNode();
      out += label + " steering: result=" + std::to_string(r.bits) +
             " force=" + Str(r.request.force) + " goal=" + Str(r.request.goal) +
             " speed=" + Str(r.request.speed) + " goalSpeed=" + Str(r.request.goalSpeed) + "\n";
      if (CheckedAgent* a = rig.AgentOf(static_cast<int>(i))) {
        for (int k = 0; k < a->drawCount; ++k) {
          const CheckedAgent::Draw& d = a->draws[k];
          // Kind 0 is written with a centre and a radius, the other kind with two end points. Both
          // share the "name=value" form that FirstLineDifference takes apart.
          out += label + (d.kind == 0 ? " sphere: centre=" : " vector: from=") + Str(d.a) +
                 (d.kind == 0 ? " radius=" + Str(d.radius) : " to=" + Str(d.b)) +
                 " colour=" + Str(d.colour) + "\n";
        }
      }
    }
    Box3 box;
    // Lives to the end of the loop body, so the call for the helpers' box is covered by the same
    // guard as the drawing. One viewport serves the three frames.
    PluginCall call("DrawHelpers");
    const int drew = b->DrawHelpers(t, &vp);
    b->GetHelpersBox(t, 0, box);
    out += "frame " + std::to_string(frame) + " helpers: result=" + std::to_string(drew) +
           " calls=" + std::to_string(vp.calls) + " points=" + std::to_string(vp.points) +
           " sum=" + num(vp.sum) + " box=" + Str(box.pmin) + "-" + Str(box.pmax) + "\n";
  }
  return out;
}

// The first difference of two texts: line by line, and within a line of "LABEL: name=value ..."
// the first value that differs.
std::string FirstLineDifference(const std::string& a, const std::string& b) {
  // The reading loop has no bound of its own: it ends when both texts run out or at the first
  // difference.
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool hasA = static_cast<bool>(std::getline(sa, la)),
               hasB = static_cast<bool>(std::getline(sb, lb));
    if (!hasA && !hasB) return "";
    // One text ended before the other. Without this test the last line read from the shorter one
    // would be compared again.
    if (hasA != hasB) return "line " + std::to_string(line) + " is missing on one side";
    if (la == lb) continue;
    const size_t colon = la.find(": ");
    // The labels must agree, or the lines describe different calls and a comparison of single
    // values would mislead. The colon and the blank are part of what is compared.
    if (colon != std::string::npos && lb.compare(0, colon + 2, la, 0, colon + 2) == 0) {
      std::istringstream ta(la.substr(colon + 2)), tb(lb.substr(colon + 2));
      std::string x, y;
      // The lines are compared word by word. For "frame 3 agent0 steering: result=1 speed=2"
      // against the same with speed=5, the answer is "frame 3 agent0 steering: speed 2 vs 5".
      while (ta >> x && tb >> y) {
        if (x == y) continue;
        const size_t eq = x.find('=');
        // Both words must carry the same name up to the equals sign; otherwise the loop is left
        // and the two whole lines are quoted.
        if (eq != std::string::npos && y.compare(0, eq + 1, x, 0, eq + 1) == 0)
          return la.substr(0, colon) + ": " + x.substr(0, eq) + " " + x.substr(eq + 1) + " vs " +
                 y.substr(eq + 1);
        break;
      }
    }
    return "line " + std::to_string(line) + ": \"" + la + "\" vs \"" + lb + "\"";
  }
}

// A locale whose decimal separator is a comma, for C++ streams.
struct CommaPunct : std::numpunct<char> {
  // With the grouping by threes below, a stream that uses this facet writes 1234567.5 as
  // 1.234.567,5, so both the separator and the grouping would show in text that is not written
  // locale-free.
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// Sets a comma locale for C and C++ alike; the name set, or empty when none is installed (then
// only the C++ streams get a comma).
std::string UseCommaLocale() {
  // Changes the locale of the whole process and does not restore it, so it is called in processes
  // started for one task.
  for (const char* name :
       {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "es_ES.UTF-8",
        "it_IT.UTF-8", "ru_RU.UTF-8", "pt_BR.UTF-8", "de_DE", "fr_FR"}) {
    // setlocale succeeding is not enough: the separator in force is looked at too, because the
    // test depends on the comma and not on the name.
    if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') {
      try {
        std::locale::global(std::locale(name));
      } catch (...) {
        // The constructor of std::locale throws when the C++ library does not know the name. The
        // streams then get the comma through the facet, which the locale object owns and deletes.
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
      }
      return name;
    }
  }
  // The loop may have set a locale without a comma before giving up, so the C side is put back to
  // a known state.
  std::setlocale(LC_ALL, "C");
  std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  return "";
}

// One side of the round trip, each in a fresh process: the saver sets random values the way an
// animator would (through the block and the panel) and writes the saved form and the outputs;
// the loader loads them into a fresh block and compares.
Outcome SaveSide(const CheckContext& c, const std::string& folder, bool comma) {
  // Each side runs in a process of its own, so the settings made here, the locale among them, end
  // with it.
  SetMessageEcho(false);
  SetHostThread();
  // Set before the module is loaded, so that code which runs during loading meets the comma as
  // well.
  if (comma) UseCommaLocale();
  LoadedModule m;
  std::string error;
  if (!m.Load(c.plugin, error)) return Fail(error);
  Rig rig;
  // LoadSide builds its rig from the same seed and with the same number of agents; the nodes saved
  // by name are found again because of that.
  rig.Build(c.seed, 4);
  Rng rng(c.seed);
  BaseBehavior* b = CreateBehavior(m.Desc(), error);
  if (!b) return Fail(error);
  HostParamBlock* block = BlockOf(b);
  rig.Wire(block, rng);
  RandomizeParams(block, rng, rig);
  // The controls too, as an animator sets them.
  if (HeadlessPanel* panel = OpenBehaviorPanel(b)) {
    // Buttons without a parameter are passed over; the values wanted here are those set through
    // controls that belong to one.
    for (const PanelControl& pc : PanelControls(m.Desc(), block->BlockDesc()))
      if (pc.kind != PanelControl::kPush) RandomPanelAction(panel, pc, rng, rig);
    CloseBehaviorPanel(b);
  }
  // Switches on, so that the outputs show everything they guard.
  ParamBlockDesc2* desc = block->BlockDesc();
  // Compared with the plain type, so tables of switches are left as they are. The loop does
  // nothing when the block has no description.
  for (int i = 0; desc && i < desc->Count(); ++i)
    if (desc->ParamAt(i)->type == TYPE_BOOL) block->WriteValue(desc->ParamAt(i)->id, 0, 1, 0);
  const std::vector<SavedParam> saved = block->Save();
  // Made before Outputs runs, so whatever steering and drawing might do to the block cannot find
  // its way into the file.
  const std::string text = SavedText(saved);
  // The file must say all there is: read back here, it equals the block.
  std::vector<SavedParam> back;
  if (!SavedFromText(text, back, error))
    return Fail("the saver cannot read its own file: " + error);
  // Guards the test itself: a loss in writing or reading the text would otherwise look like a
  // fault of the block in LoadSide.
  const std::string lossy = FirstDifference(saved, back, block->BlockDesc());
  if (!lossy.empty()) return Fail("the saved file does not hold the block exactly: " + lossy);
  const std::string outputs = Outputs(b, rig, c.seed);
  b->DestroySelf();
  // The two files are the whole link between saver and loader: nothing else passes from one
  // process to the other.
  if (!WriteFile(folder + "/saved.json", text) || !WriteFile(folder + "/outputs.txt", outputs))
    return Fail("cannot write into " + folder);
  return Pass();
}

Outcome LoadSide(const CheckContext& c, const std::string& folder, bool comma) {
  SetMessageEcho(false);
  SetHostThread();
  if (comma) UseCommaLocale();
  LoadedModule m;
  std::string error;
  if (!m.Load(c.plugin, error)) return Fail(error);
  Rig rig;
  rig.Build(c.seed, 4);
  std::string text, outputs;
  // The files are read before a behavior is made, so these returns leave nothing to destroy.
  if (!ReadFile(folder + "/saved.json", text) || !ReadFile(folder + "/outputs.txt", outputs))
    return Fail("the saver wrote nothing into " + folder);
  std::vector<SavedParam> saved;
  // Comes after rig.Build, because nodes are resolved by name in the current scene.
  if (!SavedFromText(text, saved, error)) return Fail(error);
  BaseBehavior* b = CreateBehavior(m.Desc(), error);
  if (!b) return Fail(error);
  BehaviorGuard destroy(b);
  HostParamBlock* block = BlockOf(b);
  {
    PluginCall call("the block's load");
    if (!block->Load(saved, error)) return Fail("a fresh block refuses the saved form: " + error);
  }
  // Read back from the block and not taken from `saved`, so the comparison shows what the block
  // kept of the values it was given.
  const std::vector<SavedParam> loaded = block->Save();
  const std::string diff = FirstDifference(saved, loaded, block->BlockDesc(), true);
  if (!diff.empty())
    return Fail("loaded in a fresh process, the block differs from the one saved: " + diff);
  const std::string again = SavedText(loaded);
  // Byte equality goes beyond the comparison above: it also covers the order of the parameters and
  // the presence of keys.
  if (again != text)
    return Fail("saving the loaded block again gives other bytes: " +
                FirstLineDifference(text, again));
  // The same seed gives the same states as in SaveSide, so a difference in the text comes from the
  // behavior and not from its input.
  const std::string now = Outputs(b, rig, c.seed);
  if (now != outputs)
    return Fail(
        "the loaded behavior steers or draws otherwise than the saved one did (so some setting "
        "lives outside "
        "the block): " +
        FirstLineDifference(outputs, now));
  return Pass();
}

// A valid scene of the class under test, then truncated, empty, random and mangled ones.
Outcome SceneFiles(const CheckContext& c, const std::string& className,
                   const std::string& progress) {
  SetMessageEcho(false);
  SetHostThread();
  // The scene loader gets a folder that holds just the copy and its resources, so the class is
  // looked up there.
  const std::string folder = c.tempDir + "/scene-plugins";
  if (CopyPlugin(c.plugin, folder, true).empty())
    return Fail("cannot copy the plug-in to " + folder);
  SceneJson scene;
  scene["name"] = "validate";
  // A small but complete scene: a leader with two keys, three agents, one behavior and its
  // assignment to each agent. The damaged inputs are cut from this text, so many of them fail deep
  // in the file and not at its first byte.
  scene["frames"] = {{"start", 0}, {"end", 20}};
  SceneJson nodes = SceneJson::array();
  nodes.push_back(
      {{"name", "leader"},
       {"position", {1.0f, 2.0f, 0.0f}},
       {"keys", SceneJson::array({{{"frame", 0}, {"position", {0.0f, 0.0f, 0.0f}}},
                                  {{"frame", 20}, {"position", {20.0f, 5.0f, 0.0f}}}})}});
  for (int i = 0; i < 3; ++i)
    nodes.push_back({{"name", "agent" + std::to_string(i)},
                     {"position", {static_cast<float>(i * 3), -2.0f, 0.0f}},
                     {"agent", {{"speedLimit", 1.5f}, {"accelLimit", 0.2f}}}});
  scene["nodes"] = nodes;
  scene["behaviors"] = SceneJson::array({{{"class", className}, {"name", "b"}}});
  SceneJson assign = SceneJson::array();
  for (int i = 0; i < 3; ++i)
    assign.push_back({{"agent", "agent" + std::to_string(i)}, {"behavior", "b"}});
  scene["assign"] = assign;
  const std::string valid = PrettyJson(scene);
  {
    // The valid scene must load first; if it did not, refusing the damaged ones would prove
    // nothing. Its own scope releases it before they are tried.
    LoadedScene s;
    std::string error;
    if (!s.Load("valid.json", valid, error, folder))
      return Fail("a valid scene with the class does not load: " + error);
  }

  Rng rng(c.seed);
  // Each entry pairs a label for messages with the text of the file. With n = 60 there are 122 of
  // them: these two, 60 truncated, 30 random and 30 mangled.
  std::vector<std::pair<std::string, std::string>> inputs = {{"empty", ""}, {"blank", " \n\t "}};
  const int n = c.Scaled(60);
  for (int i = 0; i < n; ++i) {
    // The cut is below the full length, so the complete valid text is not among the truncated
    // ones; a cut of 0 gives an empty file.
    const size_t cut = static_cast<size_t>(rng.Below(static_cast<int>(valid.size())));
    inputs.push_back({"truncated at byte " + std::to_string(cut), valid.substr(0, cut)});
  }
  for (int i = 0; i < n / 2; ++i) {
    std::string junk(static_cast<size_t>(1 + rng.Below(300)), '\0');
    for (char& ch : junk) ch = static_cast<char>(rng.Below(256));
    inputs.push_back({"random bytes " + std::to_string(i), junk});
    std::string mangled = valid;
    // The limit is drawn anew on each pass, so one to four characters are overwritten and the
    // lower numbers come up more often. The replacements are mostly JSON punctuation, and index 14
    // is the literal's closing NUL, so a zero byte can be put in too.
    for (int k = 0; k < 1 + rng.Below(4); ++k)
      mangled[static_cast<size_t>(rng.Below(static_cast<int>(mangled.size())))] =
          "{}[],:\"0-e.x \\"[rng.Below(15)];
    inputs.push_back({"mangled " + std::to_string(i), mangled});
  }
  int refused = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // If the loader crashes, the parent reads which input it was.
    WriteFile(progress, inputs[i].first + "\n" + inputs[i].second);
    LoadedScene s;
    std::string error;
    const std::string file = "scene-" + std::to_string(i) + ".json";
    if (s.Load(file, inputs[i].second, error, folder)) continue;  // a mangling may still be valid
    ++refused;
    // Refusing is not enough: the message must exist and, as tested next, contain the file's name,
    // such as scene-7.json, so that a user can tell which file was meant.
    if (error.empty())
      return Fail("the " + inputs[i].first + " scene file was refused without a message");
    if (error.find(file) == std::string::npos)
      return Fail("the message for the " + inputs[i].first +
                  " scene file does not name the file: " + error);
  }
  // Reached when no input crashed the loader, so no stale label is left behind.
  std::remove(progress.c_str());
  return Pass(std::to_string(refused) + " of " + std::to_string(inputs.size()) +
              " bad scene files refused with a message");
}

}  // namespace

Outcome CheckSaveLoad(const CheckContext& c) {
  std::string className;
  {
    // Only the class name is needed here; the two sides load the plug-in afresh.
    Outcome o = RunIsolated(
        [&]() -> Outcome {
          SetMessageEcho(false);
          LoadedModule m;
          std::string error;
          if (!m.Load(c.plugin, error)) return Fail(error);
          const char* name = m.Desc() ? m.Desc()->InternalClassName() : nullptr;
          return Pass(name ? name : "");
        },
        60000);
    if (o.result != Result::kPass) return o;
    className = o.message;
  }
  const int limit = 120000;
  std::string plainText;
  std::string localeName;
  // The plain run comes first, because its file is what the comma run is compared with.
  for (bool comma : {false, true}) {
    const std::string folder = c.tempDir + (comma ? "/comma" : "/plain");
    std::filesystem::create_directories(folder);
    const std::string where = comma ? " (under a decimal-comma locale)" : "";
    // Saver and loader are run one after the other, each in its own process, so a setting kept in
    // a static variable cannot pass from one to the other unnoticed.
    Outcome saved = RunIsolated([&] { return SaveSide(c, folder, comma); }, limit);
    if (saved.result != Result::kPass)
      return {saved.result, "saving" + where + ": " + saved.message};
    Outcome loaded = RunIsolated([&] { return LoadSide(c, folder, comma); }, limit);
    if (loaded.result != Result::kPass)
      return {loaded.result, "loading" + where + ": " + loaded.message};
    std::string text;
    ReadFile(folder + "/saved.json", text);
    if (!comma) {
      plainText = text;
    } else {
      // Each run has already agreed with itself at this point. This finds the other case, where
      // both sides write a comma and read it back, yet the file would not suit a host with another
      // locale.
      if (text != plainText)
        return Fail("under a decimal-comma locale the saved form has other bytes: " +
                    FirstLineDifference(plainText, text));
      // Asked in a child, because the call changes the locale of its whole process and this one
      // must keep its own. An empty message means that no such locale was found.
      Outcome name = RunIsolated([&] { return Pass(UseCommaLocale()); }, 10000);
      localeName = name.message;
    }
  }
  const std::string progress = c.tempDir + "/scene-progress.txt";
  Outcome scenes = RunIsolated([&] { return SceneFiles(c, className, progress); }, limit * 2);
  // In these two cases the child could not report which input it was working on, so the label is
  // taken from the progress file.
  if (scenes.result == Result::kCrash || scenes.result == Result::kTimeout) {
    std::string input;
    ReadFile(progress, input);
    // Only the first line is the label; the rest is the input itself and may hold anything,
    // further line breaks included.
    const std::string label = input.substr(0, input.find('\n'));
    return {scenes.result, "the scene loader " +
                               std::string(scenes.result == Result::kCrash ? "crashed" : "hung") +
                               " on the " + label + " scene file: " + scenes.message};
  }
  if (scenes.result != Result::kPass) return scenes;
  const std::string summary =
      "saved and loaded in fresh processes: equal, same bytes again; " + scenes.message;
  // A warning and not a failure: the plug-in did nothing wrong, but part of the test could not be
  // run on this machine.
  if (localeName.empty())
    return Warn(
        summary +
        "; no decimal-comma locale is installed (locale -a), so only C++ streams ran with a comma "
        "and the C library's number formatting was not tried");
  return Pass(summary + "; the same under " + localeName);
}

// ---------------------------------------------------------------- undo

Outcome CheckUndo(const CheckContext& c) {
  LoadedModule m;
  std::string error;
  if (!m.Load(c.plugin, error)) return Fail(error);
  ClassDesc2* cd = m.Desc();
  Rig rig;
  rig.Build(c.seed, 4);
  Rng rng(c.seed);
  BaseBehavior* b = CreateBehavior(cd, error);
  if (!b) return Fail(error);
  // The undo steps are cleared before the behavior goes, because they may still refer to its
  // block. It is declared after the module and the rig, so it runs before their destructors on
  // each return path.
  struct Destroy {
    BaseBehavior* b;
    ~Destroy() {
      ClearUndo();
      b->DestroySelf();
    }
  } destroy{b};
  HostParamBlock* block = BlockOf(b);
  ParamBlockDesc2* desc = block->BlockDesc();
  rig.Wire(block, rng);
  RandomizeParams(block, rng, rig);
  // Wiring and random values are preparation; clearing here makes the state below the one that
  // undoing everything must lead back to.
  ClearUndo();
  HeadlessPanel* panel = OpenBehaviorPanel(b);
  if (!panel) return Fail("the behavior's panel does not open");
  const std::vector<PanelControl> controls = PanelControls(cd, desc);
  if (controls.empty()) {
    CloseBehaviorPanel(b);
    return Warn("the panel has no controls to work");
  }

  // The start of the present segment. It has to match an empty undo stack, so it is replaced
  // together with ClearUndo further down.
  std::vector<SavedParam> initial = block->Save();
  int undoable = 0, segments = 1;
  std::string problem;
  // Undoes everything, compares with the segment's start, redoes everything, compares with now.
  auto verify = [&](const char* when) {
    // The closure leaves the block as it found it when all is well: it goes back to the start,
    // compares, comes forward again and compares with this copy.
    const std::vector<SavedParam> final = block->Save();
    // Counted before the first Undo, since the stack shrinks in the loop below. Undo answering
    // false ends that loop early, and the comparison then shows the difference.
    const int steps = UndoCount();
    int undone = 0;
    while (undone < steps && Undo()) ++undone;
    std::string diff = FirstDifference(initial, block->Save(), desc);
    if (!diff.empty()) {
      problem = std::string("undoing all ") + std::to_string(steps) + " steps " + when +
                " does not give the block back: " + diff;
      return false;
    }
    // As many as were undone: steps undone by the sequence itself stay on the redo stack.
    int redone = 0;
    while (redone < undone && Redo()) ++redone;
    // A shortfall in the number of steps is reported as such; the blocks are compared only when as
    // many were redone as undone.
    diff = redone == undone ? FirstDifference(final, block->Save(), desc)
                            : "only " + std::to_string(redone) + " could be redone";
    if (!diff.empty()) {
      problem = std::string("redoing all ") + std::to_string(undone) + " steps " + when +
                " does not give the final block: " + diff;
      return false;
    }
    return true;
  };

  const int actions = c.Scaled(200);
  for (int i = 0; i < actions && problem.empty(); ++i) {
    // Of 100 values, 0 to 7 undo, 8 to 13 redo and the remaining 86 work a control, so the two
    // stacks are also used in the middle of a sequence.
    const int roll = rng.Below(100);
    if (roll < 8) {
      PluginCall call("undo");
      // The answer is not looked at: with nothing to undo this is simply an idle action.
      Undo();
      continue;
    }
    if (roll < 14) {
      PluginCall call("redo");
      Redo();
      continue;
    }
    const PanelControl& pc =
        controls[static_cast<size_t>(rng.Below(static_cast<int>(controls.size())))];
    if (pc.kind == PanelControl::kPush) {
      // A button's own code may change the block without an undo step (a capture, say); what came
      // before is checked first and a new segment starts after it.
      if (!verify("before a button press")) break;
      // Both the block and the number of steps are recorded, because a press is judged by
      // comparing the two: a changed block with no new step breaks the chain.
      const std::vector<SavedParam> before = block->Save();
      const int steps = UndoCount();
      RandomPanelAction(panel, pc, rng, rig);
      if (UndoCount() == steps && !FirstDifference(before, block->Save(), desc).empty()) {
        // The old steps lead back from a block that no longer exists, so they are dropped and the
        // present state becomes the new start. This relies on verify having examined them just
        // before.
        ClearUndo();
        initial = block->Save();
        ++segments;
      } else {
        // Added as a difference, since one press may record several steps or none.
        undoable += UndoCount() - steps;
      }
      continue;
    }
    const int steps = UndoCount();
    RandomPanelAction(panel, pc, rng, rig);
    // Counts at most one per action. An action that sets the value already stored need not record
    // a step, and that is not a failure.
    undoable += UndoCount() > steps ? 1 : 0;
  }
  // Covers the steps since the last verification or segment start. It is skipped when the loop
  // ended on a problem, so that the first one found is reported.
  if (problem.empty()) verify("at the end");
  CloseBehaviorPanel(b);
  if (!problem.empty()) return Fail(problem);
  return Pass(std::to_string(actions) + " panel actions (" + std::to_string(undoable) +
              " undo steps, " + std::to_string(segments) +
              " segment(s) split by presses that make no undo step): undo and redo agree");
}

}  // namespace hostsim::validate
