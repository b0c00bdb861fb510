// The save-load check: a behavior saved and loaded again, in another process
// and under a decimal-comma locale, steers the same.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "checks.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/sim/scene_file.h"

namespace hostsim::validate {

// ---------------------------------------------------------------- save-load

namespace {

// The saved form as JSON, floats as their bit patterns so that nothing is lost, nodes by name.
SceneJson SavedToJson(const std::vector<SavedParam>& saved) {
  SceneJson list = SceneJson::array();
  // The bits go out as an integer, so there is no decimal point for a locale to change, and a
  // negative zero or a NaN keeps its pattern. For example 1.0f is 0x3f800000, written as
  // 1065353216.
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
    // Drops the table flag so that a single value and a table share the cases below. The full
    // type, flag included, is already in "type", and the reader strips it the same way.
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
          // An empty node slot becomes null, which the reader keeps apart from a name it cannot
          // find.
          values.push_back(v.node ? SceneJson(v.node->NameOfNode()) : SceneJson(nullptr));
          break;
        // A type without a case still writes one null per value, so the number of entries survives
        // the round trip even though their content does not.
        default:
          values.push_back(nullptr);
          break;
      }
    }
    j["values"] = values;
    // The "keys" member exists only for parameters that have keys; the reader tests for it before
    // it looks inside.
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
  // An indent of 1 puts each scalar on its own line, which lets FirstLineDifference point at a
  // single one. The replace handler substitutes invalid UTF-8 instead of throwing, so such a
  // string comes back changed.
  return SavedToJson(saved).dump(1, ' ', false, SceneJson::error_handler_t::replace) + "\n";
}

// The inverse of SavedToJson. Node names are looked up in the current scene, so the scene with its
// nodes must exist before this is called. On failure it sets the error and returns false, and out
// may already hold the parameters read up to that point.
bool SavedFromText(const std::string& text, std::vector<SavedParam>& out, std::string& error) {
  out.clear();
  // The last argument turns parse exceptions off: bad text gives a discarded value, tested on the
  // next line, rather than a throw outside the try block.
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
  // at() throws on a missing member or index and get() on a wrong JSON type. Both exceptions
  // derive from std::exception, so the handler below turns them into an error text.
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
            // Null leaves the slot as StoredValue made it. A name that the scene lacks is an
            // error, since going on without the node would quietly change the setting.
            if (!v.is_null()) {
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
  // A generator of its own, seeded only from the argument, because the saver has already drawn
  // from its fixture's generator and the loader has not. Both sides pass the same seed and so get
  // the same agent states.
  Rng rng(seed ^ 0x5eed);
  std::string out;
  CountingViewport vp;
  // std::to_chars ignores the locale and writes the shortest text that reads back as the same
  // double, at most 24 characters, so the buffer suffices and the sums can be compared as text.
  auto num = [](double v) {
    char buffer[40];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
  };
  // Two neighbouring frames and then a jump. The order matters if the behavior carries anything
  // from one update to the next, so both sides must visit the same frames in the same order.
  for (int frame : {3, 4, 9}) {
    const TimeValue t = frame * GetTicksPerFrame();
    {
      // The inner braces end this PluginCall before the agents are steered.
      PluginCall call("UpdateTracking");
      b->UpdateTracking(t);
    }
    for (size_t i = 0; i < rig.agents.size(); ++i) {
      AgentState st;
      // Each agent takes five calls of the generator, none of which depends on what the behavior
      // answers. A behavior that steers one agent differently therefore does not shift the states
      // given to the next.
      st.position = Point3(rng.Uniform(-30, 30), rng.Uniform(-30, 30), 0);
      st.speedLimit = rng.Uniform(0.5f, 2.0f);
      st.velocity = Point3(rng.Uniform(-0.5f, 0.5f), rng.Uniform(-0.5f, 0.5f), 0);
      // Derived from the velocity rather than drawn, so that the two agree.
      st.speed = Length(st.velocity);
      const SteerResult r = Steer(b, rig.agents[i], st, t, 1.0f);
      const std::string label =
          "frame " + std::to_string(frame) + " " + rig.agents[i]->NameOfNode();
      // The ": " after the label and the "name=" before each value are the format that
      // FirstLineDifference takes apart; change them together.
      out += label + " steering: result=" + std::to_string(r.bits) +
             " force=" + Str(r.request.force) + " goal=" + Str(r.request.goal) +
             " speed=" + Str(r.request.speed) + " goalSpeed=" + Str(r.request.goalSpeed) + "\n";
      if (CheckedAgent* a = rig.AgentOf(static_cast<int>(i))) {
        for (int k = 0; k < a->drawCount; ++k) {
          const CheckedAgent::Draw& d = a->draws[k];
          out += label + (d.kind == 0 ? " sphere: centre=" : " vector: from=") + Str(d.a) +
                 (d.kind == 0 ? " radius=" + Str(d.radius) : " to=" + Str(d.b)) +
                 " colour=" + Str(d.colour) + "\n";
        }
      }
    }
    Box3 box;
    PluginCall call("DrawHelpers");
    // One viewport serves all three frames and is not reset here, so a difference in an early
    // frame may show in the helper lines of later frames too.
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
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool hasA = static_cast<bool>(std::getline(sa, la)),
               hasB = static_cast<bool>(std::getline(sb, lb));
    if (!hasA && !hasB) return "";
    // Exactly one text has run out of lines, so there is nothing to compare on the other side.
    if (hasA != hasB) return "line " + std::to_string(line) + " is missing on one side";
    if (la == lb) continue;
    const size_t colon = la.find(": ");
    // Values are compared only when both lines carry the same label. With "frame 3 a steering:
    // result=1 speed=0.5" against the same line ending in "speed=0.7", the result is "frame 3 a
    // steering: speed 0.5 vs 0.7". JSON lines can share a label as well, but their values have no
    // "=", so they fall through to the report of whole lines.
    if (colon != std::string::npos && lb.compare(0, colon + 2, la, 0, colon + 2) == 0) {
      std::istringstream ta(la.substr(colon + 2)), tb(lb.substr(colon + 2));
      std::string x, y;
      while (ta >> x && tb >> y) {
        if (x == y) continue;
        const size_t eq = x.find('=');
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
  // Integers change as well as fractions: with groups of three, a stream writes 1234567.5 in fixed
  // form as "1.234.567,5" and 1234 as "1.234". Any text that passes through a stream shows the
  // difference.
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// Sets a comma locale for C and C++ alike; the name set, or empty when none is installed (then
// only the C++ streams get a comma).
std::string UseCommaLocale() {
  for (const char* name :
       {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "es_ES.UTF-8",
        "it_IT.UTF-8", "ru_RU.UTF-8", "pt_BR.UTF-8", "de_DE", "fr_FR"}) {
    // setlocale returns null for a name that is not installed. The decimal point is tested too,
    // since only a comma makes the run worth anything. A name that sets but fails this test stays
    // in force until the next one sets or the reset to "C" below.
    if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') {
      try {
        std::locale::global(std::locale(name));
      } catch (...) {
        // The C locale is already set, but the C++ library may still reject the name by throwing;
        // then the classic locale with the comma facet stands in. The locale owns the facet and
        // deletes it.
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
      }
      return name;
    }
  }
  std::setlocale(LC_ALL, "C");
  std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  return "";
}

// One side of the round trip, each in a fresh process: the saver sets random values the way an
// animator would (through the block and the panel) and writes the saved form and the outputs;
// the loader loads them into a fresh block and compares.
Outcome SaveSide(const CheckContext& c, const std::string& folder, bool comma) {
  SetMessageEcho(false);
  SetHostThread();
  // Set before the fixture opens, so that everything the fixture does, and the saving after it,
  // runs under the comma. The setting is process-wide, which is why this function runs in a
  // process of its own.
  if (comma) UseCommaLocale();
  Fixture f(c);
  if (!f.Open({.agents = 4, .behavior = true, .wire = true})) return Fail(f.error);
  HostParamBlock* block = f.block;
  ParamBlockDesc2* desc = f.desc;
  RandomizeParams(block, f.rng, f.rig);
  // The controls too, as an animator sets them.
  if (HeadlessPanel* panel = OpenBehaviorPanel(f.b)) {
    // Push controls are left out; each other control gets one random action.
    for (const PanelControl& pc : PanelControls(f.cd, desc))
      if (pc.kind != PanelControl::kPush) RandomPanelAction(panel, pc, f.rng, f.rig);
    CloseBehaviorPanel(f.b);
  }
  // Switches on, so that the outputs show everything they guard.
  for (int i = 0; desc && i < desc->Count(); ++i)
    if (desc->ParamAt(i)->type == TYPE_BOOL) block->WriteValue(desc->ParamAt(i)->id, 0, 1, 0);
  // Taken after the last change to the settings. The outputs below come from the same behavior
  // with no write in between, so the two files describe one state.
  const std::vector<SavedParam> saved = block->Save();
  const std::string text = SavedText(saved);
  // The file must say all there is: read back here, it equals the block.
  std::vector<SavedParam> back;
  if (!SavedFromText(text, back, f.error))
    return Fail("the saver cannot read its own file: " + f.error);
  // An empty string means no difference. Testing the text form here separates a loss in the JSON
  // from a fault in the block's own load, which only the loader can see.
  const std::string lossy = FirstDifference(saved, back, desc);
  if (!lossy.empty()) return Fail("the saved file does not hold the block exactly: " + lossy);
  const std::string outputs = Outputs(f.b, f.rig, c.seed);
  // The outputs are plain text by now and need the behavior no longer. The files are written only
  // once the teardown has returned.
  f.Destroy();
  if (!WriteFile(folder + "/saved.json", text) || !WriteFile(folder + "/outputs.txt", outputs))
    return Fail("cannot write into " + folder);
  return Pass();
}

// Needs the files of a SaveSide that passed in the same folder. It compares the block's values
// first, then the bytes of a second save, then the outputs, so the first mismatch names the
// nearest cause.
Outcome LoadSide(const CheckContext& c, const std::string& folder, bool comma) {
  SetMessageEcho(false);
  SetHostThread();
  if (comma) UseCommaLocale();
  Fixture f(c);
  // As many agents as on the saving side, because the saved form refers to nodes by name and the
  // outputs have a line for each agent. The behavior is created only after the file has been read.
  if (!f.Open({.agents = 4})) return Fail(f.error);
  std::string text, outputs;
  if (!ReadFile(folder + "/saved.json", text) || !ReadFile(folder + "/outputs.txt", outputs))
    return Fail("the saver wrote nothing into " + folder);
  std::vector<SavedParam> saved;
  if (!SavedFromText(text, saved, f.error) || !f.Create(false)) return Fail(f.error);
  {
    PluginCall call("the block's load");
    if (!f.block->Load(saved, f.error))
      return Fail("a fresh block refuses the saved form: " + f.error);
  }
  const std::vector<SavedParam> loaded = f.block->Save();
  const std::string diff = FirstDifference(saved, loaded, f.desc, true);
  if (!diff.empty())
    return Fail("loaded in a fresh process, the block differs from the one saved: " + diff);
  const std::string again = SavedText(loaded);
  // Compares bit patterns, ids, types and their order at once. Even 0.0 against -0.0 counts as a
  // difference, being written as 0 and 2147483648.
  if (again != text)
    return Fail("saving the loaded block again gives other bytes: " +
                FirstLineDifference(text, again));
  const std::string now = Outputs(f.b, f.rig, c.seed);
  // An exact comparison of text without tolerance, which works because both sides derive the agent
  // states from the same seed.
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
  const std::string folder = c.tempDir + "/scene-plugins";
  if (CopyPlugin(c.plugin, folder, true).empty())
    return Fail("cannot copy the plug-in to " + folder);
  SceneJson scene;
  scene["name"] = "validate";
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
    // Proves the undamaged scene first; otherwise the refusals further down could come from the
    // scene itself and not from the damage. The braces destroy this scene before the next ones
    // load.
    LoadedScene s;
    std::string error;
    if (!s.Load("valid.json", valid, error, folder))
      return Fail("a valid scene with the class does not load: " + error);
  }

  Rng rng(c.seed);
  std::vector<std::pair<std::string, std::string>> inputs = {{"empty", ""}, {"blank", " \n\t "}};
  // Yields n truncated texts and n / 2 each of random and mangled ones, besides the two fixed
  // inputs. If n is 60, that makes 2 + 60 + 30 + 30 = 122.
  const int n = c.Scaled(60);
  for (int i = 0; i < n; ++i) {
    const size_t cut = static_cast<size_t>(rng.Below(static_cast<int>(valid.size())));
    inputs.push_back({"truncated at byte " + std::to_string(cut), valid.substr(0, cut)});
  }
  for (int i = 0; i < n / 2; ++i) {
    std::string junk(static_cast<size_t>(1 + rng.Below(300)), '\0');
    for (char& ch : junk) ch = static_cast<char>(rng.Below(256));
    inputs.push_back({"random bytes " + std::to_string(i), junk});
    std::string mangled = valid;
    // The bound is drawn anew on each pass, so there is at least one change and at most four, with
    // four the rarest. Storing the bound in a variable would alter the sequence of random numbers,
    // and with it the inputs a seed stands for.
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
    // The text is handed to Load directly; this name only identifies it. Being different for each
    // input, it lets the test below tell whether the message names the right file.
    const std::string file = "scene-" + std::to_string(i) + ".json";
    if (s.Load(file, inputs[i].second, error, folder)) continue;  // a mangling may still be valid
    ++refused;
    if (error.empty())
      return Fail("the " + inputs[i].first + " scene file was refused without a message");
    if (error.find(file) == std::string::npos)
      return Fail("the message for the " + inputs[i].first +
                  " scene file does not name the file: " + error);
  }
  // Reached only when every input was handled; after a crash or a hang the file stays for the
  // parent to read.
  std::remove(progress.c_str());
  return Pass(std::to_string(refused) + " of " + std::to_string(inputs.size()) +
              " bad scene files refused with a message");
}

}  // namespace

// Runs each step through RunIsolated, so that a crash, a hang or a changed locale stays out of
// this process. Results come back as an Outcome or through files in the temporary folder, not
// through captured variables. The first step that does not pass ends the check.
Outcome CheckSaveLoad(const CheckContext& c) {
  std::string className;
  {
    // Only the class name is needed here; the two sides load the plug-in afresh.
    Outcome o = RunIsolated(
        [&]() -> Outcome {
          SetMessageEcho(false);
          Fixture f(c);
          if (!f.Open({})) return Fail(f.error);
          const char* name = f.module.Desc() ? f.module.Desc()->InternalClassName() : nullptr;
          return Pass(name ? name : "");
        },
        60000);
    if (o.result != Result::kPass) return o;
    // The class name travelled as the message of the passing outcome.
    className = o.message;
  }
  const int limit = 120000;
  std::string plainText;
  std::string localeName;
  // The plain round must come first: it fills plainText, against which the comma round is
  // compared.
  for (bool comma : {false, true}) {
    const std::string folder = c.tempDir + (comma ? "/comma" : "/plain");
    // A folder for each round, made before the saver writes into it, so that the comma loader
    // cannot pick up files of the plain round.
    std::filesystem::create_directories(folder);
    const std::string where = comma ? " (under a decimal-comma locale)" : "";
    Outcome saved = RunIsolated([&] { return SaveSide(c, folder, comma); }, limit);
    // The kind of result is passed on as it is, so a crash or a timeout is still reported as one;
    // only the message gains the stage and the locale.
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
      // Both rounds save from the same seed and so should set the same values, which leaves the
      // locale as the intended difference between the two texts.
      if (text != plainText)
        return Fail("under a decimal-comma locale the saved form has other bytes: " +
                    FirstLineDifference(plainText, text));
      // Asks in a separate process which locale gets set, so that this one keeps its own. An empty
      // answer means that only the C++ streams had a comma.
      Outcome name = RunIsolated([&] { return Pass(UseCommaLocale()); }, 10000);
      localeName = name.message;
    }
  }
  const std::string progress = c.tempDir + "/scene-progress.txt";
  Outcome scenes = RunIsolated([&] { return SceneFiles(c, className, progress); }, limit * 2);
  // A process that crashed or hung cannot say what it was working on, so the input is taken from
  // the progress file, whose first line is the label.
  if (scenes.result == Result::kCrash || scenes.result == Result::kTimeout) {
    std::string input;
    ReadFile(progress, input);
    const std::string label = input.substr(0, input.find('\n'));
    return {scenes.result, "the scene loader " +
                               std::string(scenes.result == Result::kCrash ? "crashed" : "hung") +
                               " on the " + label + " scene file: " + scenes.message};
  }
  if (scenes.result != Result::kPass) return scenes;
  const std::string summary =
      "saved and loaded in fresh processes: equal, same bytes again; " + scenes.message;
  // A warning and not a pass, since part of what the check promises was not tried on this machine.
  if (localeName.empty())
    return Warn(
        summary +
        "; no decimal-comma locale is installed (locale -a), so only C++ streams ran with a comma "
        "and the C library's number formatting was not tried");
  return Pass(summary + "; the same under " + localeName);
}

}  // namespace hostsim::validate
