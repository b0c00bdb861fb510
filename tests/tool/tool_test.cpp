// The hostsim tool's run and demo commands, as a user calls them: bad input
// ends in one message and exit code 2 with nothing written; a good run
// writes its picture, table, report, trace and saved scene.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/special_files.h"
#include "tool/tool_fixture.h"

namespace {

// Tests refer to this scene by position: nodes 0 to 2 are lead, a and p, behaviors 0 and 1 are f
// and chase, and actions 0 to 4 are open, pick, selectByName, press and close. Variant searches
// the exact text, so a change in spacing, line breaks or order here can break cases far below.
const char* kGood = R"({
  "frames": {"start": 0, "end": 20},
  "nodes": [
    {"name": "lead", "keys": [{"frame": 0}, {"frame": 20, "position": [20, 0, 0]}]},
    {"name": "a", "position": [-3, 3, 0], "agent": {"speedLimit": 2, "accelLimit": 0.2}},
    {"name": "p", "position": [0, -20, 0], "agent": {"speedLimit": 2, "accelLimit": 0.2}}
  ],
  "behaviors": [{"class": "FormationBehavior", "name": "f"},
                {"class": "PursuitBehavior", "name": "chase", "params": {"target": "lead"}}],
  "assign": [{"agent": "a", "behavior": "f"}, {"agent": "p", "behavior": "chase"}],
  "actions": [{"frame": 0, "do": "open", "behavior": "f"},
              {"frame": 0, "do": "pick", "control": 1010, "node": "lead"},
              {"frame": 0, "do": "selectByName", "names": ["a"]},
              {"frame": 0, "do": "press", "control": 1009},
              {"frame": 0, "do": "close"}]
})";

// kGood with `from` replaced by `to`.
std::string Variant(const std::string& from, const std::string& to) {
  // Only the first match is replaced. "speedLimit": 2 appears in both agents, for example, and the
  // change lands on a, which is node 1. A case that means a later match must pass a longer text.
  std::string s = kGood;
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // A text that is not found has already failed the test above; replace() at npos would also throw
  // and hide that message.
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Each case breaks one thing in a scene that otherwise runs, then checks the exit code, the exact
// message and that no output exists. The runs after the loop cover input and output paths that are
// themselves unusable.
TEST_F(ToolTest, BadInputEndsInOneMessageAndExitCodeTwoWithNothingWritten) {
  struct Case {
    const char* name;
    std::string text;     // the scene file
    std::string extra;    // more arguments
    // The word FILE inside a message stands for the scene's path. A message with it is taken as
    // the whole line, without the path in front.
    std::string message;  // after "FILE: "; a trailing '*' matches any rest
    int exitCode;
  };
  // Some expected numbers are worked out from the input. In {"nodes": [} the stray brace is the
  // 12th character. Frames -10000000 to 10000000 are 20000001, times 5 nodes gives 100000005, just
  // over the limit. A velocity of [2, 1.5, 0] has length sqrt(4 + 2.25) = 2.5, over the limit of
  // 2. Actions added after close start at index 5, so an undo that follows a delete is /actions/6.
  const std::vector<Case> cases = {
      {"not JSON", "{\"nodes\": [}", "", "line 1, column 12: expected JSON (*", 2},
      {"unknown field", Variant("\"frames\"", "\"frame\""), "",
       "/frame: expected one of the fields name, description, frames, nodes, behaviors, assign, "
       "actions, got "
       "\"frame\" (did you mean `frames`?)",
       2},
      {"unknown node", Variant("{\"agent\": \"a\"", "{\"agent\": \"ghost\""), "",
       "/assign/0/agent: expected the name of an agent node (a node with an \"agent\" part), got "
       "\"ghost\"",
       2},
      {"plain node assigned", Variant("{\"agent\": \"a\"", "{\"agent\": \"lead\""), "",
       "/assign/0/agent: expected the name of an agent node (a node with an \"agent\" part), got "
       "\"lead\"",
       2},
      {"unknown class", Variant("PursuitBehavior", "FlockBehavior"), "",
       "/behaviors/1/class: expected a behavior class of the loaded plug-ins (FormationBehavior, "
       "PursuitBehavior), got \"FlockBehavior\"",
       2},
      {"unknown parameter", Variant("\"target\": \"lead\"", "\"speed\": 2"), "",
       "/behaviors/1/params/speed: expected a parameter of PursuitBehavior by a name only it has "
       "(name, target, "
       "targetColor, displayTarget, targetScale, forceColor, displayForce), got \"speed\"",
       2},
      {"parameter name that is not unique",
       Variant("\"name\": \"f\"}", "\"name\": \"f\", \"params\": {\"formationMatrices\": []}}"), "",
       "/behaviors/0/params/formationMatrices: expected a parameter of FormationBehavior by a name "
       "only it has "
       "(name, formationObjects, displayScale, displayFormation, targetColor, displayTarget, "
       "targetScale, "
       "forceColor, displayForce); 4 parameters share this name, got \"formationMatrices\"",
       2},
      {"unknown control", Variant("\"control\": 1009", "\"control\": 4242"), "",
       "/actions/3/control: expected a control of the panel of \"f\", got 4242", 2},
      {"value of the wrong type", Variant("\"position\": [-3, 3, 0]", "\"position\": \"here\""), "",
       "/nodes/1/position: expected an array of three numbers, got \"here\"", 2},
      {"parameter value of the wrong type", Variant("\"target\": \"lead\"", "\"target\": 5"), "",
       "/behaviors/1/params/target: expected a node name or null, got 5", 2},
      {"parameter out of range", Variant("\"target\": \"lead\"", "\"targetScale\": 0"), "",
       "/behaviors/1/params/targetScale: expected a number from 0.001 to 100000, got 0", 2},
      {"colour out of range", Variant("\"target\": \"lead\"", "\"targetColor\": [0, 1.5, 0]"), "",
       "/behaviors/1/params/targetColor/1: expected a number from 0 to 1, got 1.5", 2},
      {"non-positive speed limit",
       Variant("\"speedLimit\": 2, \"accelLimit\": 0.2}},\n    {\"name\": \"p\"",
               "\"speedLimit\": 0, \"accelLimit\": 0.2}},\n    {\"name\": \"p\""),
       "", "/nodes/1/agent/speedLimit: expected a positive number (units per frame), got 0", 2},
      {"frame outside the range",
       Variant("{\"frame\": 0, \"do\": \"close\"}", "{\"frame\": 21, \"do\": \"close\"}"), "",
       "/actions/4/frame: expected a frame of the scene, from 0 to 20, got 21", 2},
      {"saved form of the wrong type",
       Variant("\"name\": \"f\"}",
               "\"name\": \"f\", \"blocks\": [{\"id\": 0, \"params\": [{\"id\": 0, \"type\": 0, "
               "\"value\": 1}]}]}"),
       "",
       "/behaviors/0/blocks/0/params/0/type: expected type 8 (parameter 0 name is a string), got 0",
       2},
      {"panel action without an open panel",
       Variant("{\"frame\": 0, \"do\": \"open\", \"behavior\": \"f\"},", ""), "",
       "/actions/0: expected an open panel for \"pick\" (an \"open\" action before it)", 2},
      {"a key given twice",
       Variant("\"position\": [-3, 3, 0]", "\"position\": [-3, 3, 0], \"position\": [0, 0, 0]"), "",
       "/nodes/1/position: expected each field once, not two values for the same key, got "
       "\"position\"",
       2},
      {"a key given twice at the top",
       Variant("{\n  \"frames\"", "{\"name\": \"a\", \"name\": \"b\",\n  \"frames\""), "",
       "/name: expected each field once, not two values for the same key, got \"name\"", 2},
      {"a NUL in a node name", Variant("\"name\": \"a\"", "\"name\": \"a\\u0000b\""), "",
       "/nodes/1/name: expected a name without control characters, got \"a\\u0000b\"", 2},
      {"a line break in a node name", Variant("\"name\": \"a\"", "\"name\": \"a\\nb\""), "",
       "/nodes/1/name: expected a name without control characters, got \"a\\nb\"", 2},
      {"a control character in the scene name",
       Variant("{\n  \"frames\"", "{\"name\": \"x\\u001by\",\n  \"frames\""), "",
       "/name: expected a name that can name files (no slashes, no control characters), got "
       "\"x\\u001by\"",
       2},
      {"plain nodes over too many frames",
       "{\"frames\": {\"start\": -10000000, \"end\": 10000000}, \"nodes\": [{\"name\": \"a\", "
       "\"keys\": [{\"frame\": 0}, {\"frame\": 9, \"position\": [1, 0, 0]}]}, {\"name\": \"b\"}, "
       "{\"name\": \"c\"}, {\"name\": \"d\"}, {\"name\": \"e\"}]}",
       "", "/frames: expected at most 100000000 node frames (nodes times frames), got 100000005",
       2},
      {"starting velocity over the speed limit",
       Variant("\"accelLimit\": 0.2}},\n    {\"name\": \"p\"",
               "\"accelLimit\": 0.2, \"velocity\": [2, 1.5, 0]}},\n    {\"name\": \"p\""),
       "",
       "/nodes/1/agent/velocity: expected a starting velocity no faster than the speed limit (2), "
       "got [2, 1.5, 0], of length 2.5",
       2},
      {"keys out of order", Variant("{\"frame\": 20, \"position\"", "{\"frame\": 0, \"position\""),
       "",
       "/nodes/0/keys/1/frame: expected keys at rising frames: a frame after the previous key's "
       "(0), got 0",
       2},
      {"field one slip from a known one", Variant("\"speedLimit\": 2", "\"speedlimit\": 2"), "",
       "/nodes/1/agent/speedlimit: expected one of the fields speedLimit, accelLimit, velocity, "
       "got \"speedlimit\" (did you mean `speedLimit`?)",
       2},
      {"parameter one slip from a known one",
       Variant("\"target\": \"lead\"", "\"targte\": \"lead\""), "",
       "/behaviors/1/params/targte: expected a parameter of PursuitBehavior by a name only it has "
       "(name, target, targetColor, displayTarget, targetScale, forceColor, displayForce), got "
       "\"targte\" (did you mean `target`?)",
       2},
      {"press on a pick button", Variant("\"control\": 1009", "\"control\": 1010"), "",
       "/actions/3/control: expected a push button, got control 1010, a pick button (parameter 1)",
       2},
      {"pick on a push button",
       Variant("\"control\": 1010, \"node\": \"lead\"", "\"control\": 1009, \"node\": \"lead\""),
       "", "/actions/1/control: expected a pick button, got control 1009, a push button", 2},
      {"check on a spinner",
       Variant("{\"frame\": 0, \"do\": \"close\"}",
               "{\"frame\": 0, \"do\": \"check\", \"control\": 1027, \"on\": true}"),
       "",
       "/actions/4/control: expected a check box, got control 1027, a spinner (parameter 9, "
       "\"displayScale\")",
       2},
      {"undo of an agent's deletion during the run",
       Variant("{\"frame\": 0, \"do\": \"close\"}",
               "{\"frame\": 0, \"do\": \"close\"}, {\"frame\": 3, \"do\": \"delete\", "
               "\"node\": \"a\"}, {\"frame\": 5, \"do\": \"undo\"}"),
       "",
       "/actions/6: expected an undo step that brings back no node deleted during the run (it "
       "would bring back \"a\", deleted at frame 3; a node deleted during a run does not rejoin "
       "it)",
       2},
      {"undo of a followed node's deletion during the run",
       Variant("{\"frame\": 0, \"do\": \"close\"}",
               "{\"frame\": 0, \"do\": \"close\"}, {\"frame\": 2, \"do\": \"delete\", "
               "\"node\": \"lead\"}, {\"frame\": 2, \"do\": \"undo\"}"),
       "",
       "/actions/6: expected an undo step that brings back no node deleted during the run (it "
       "would bring back \"lead\", deleted at frame 2; a node deleted during a run does not "
       "rejoin it)",
       2},
      {"frames outside the scene", kGood, "--frames 5:50",
       "--frames 5:50: expected frames A:B with A <= B inside the scene's frames 0:20 (FILE)", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Write("scene.json", c.text);
    const fs::path out = dir / "out";
    // The trace and the saved scene are asked for as well, so that the check for nothing written
    // covers these outputs too.
    const ToolRun r = Run("run " + file + " --out " + out.string() + " --trace --save " +
                          (dir / "saved.json").string() + (c.extra.empty() ? "" : " " + c.extra));
    EXPECT_EQ(r.exitCode, c.exitCode);
    std::string expected = c.message;
    // Most messages start with the scene's path. The --frames message starts with the option
    // instead and names the file at its end, so there the path goes in place of the four letters
    // of FILE.
    const size_t placeholder = expected.find("FILE");
    if (placeholder != std::string::npos)
      expected.replace(placeholder, 4, file);
    else
      expected = file + ": " + expected;
    // The star is for the JSON error, where only the position and the start of the message are
    // fixed. rfind with position 0 matches at the start of the text and nowhere else.
    if (!expected.empty() && expected.back() == '*') {
      expected.pop_back();
      EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
      // The first line break must also be the last character, which makes the output one line.
      // Empty output would pass this check alone, since size() - 1 wraps round to npos, but it
      // fails the one above.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.err, expected + "\n");
    }
    // Messages belong on standard error; a refused scene must leave standard output empty for
    // whoever reads it.
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Nothing written, nothing half-written, not even the folder.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir / "saved.json"));
    // Normally there is nothing to remove. If a case did leave a folder, this keeps the next one
    // from failing for it.
    fs::remove_all(out);
  }
  const ToolRun missing = Run("run " + (dir / "nowhere.json").string());
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.err, (dir / "nowhere.json").string() +
                             ": expected a scene file that can be read (No such file or "
                             "directory)\n");
  // A folder exists and has a name like any other path, so it needs its own reason in the message
  // in place of the system's "no such file".
  const ToolRun folder = Run("run " + dir.string());
  EXPECT_EQ(folder.exitCode, 2);
  EXPECT_EQ(folder.err,
            dir.string() + ": expected a scene file that can be read (it is a folder)\n");
  // An output that cannot be written says why, and leaves nothing behind.
  const ToolRun unwritable =
      Run("run " + Write("w.json", kGood) + " --out " + (dir / "results").string() + " --save " +
          (dir / "no" / "such" / "saved.json").string());
  // The scene is good here and the output path is not, which gives exit code 1; bad input and bad
  // arguments give 2.
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_EQ(unwritable.err, "cannot write " + (dir / "no" / "such" / "saved.json").string() +
                                ": No such file or directory\n");
  // The results folder could have been written, but the failed --save must leave that out as well:
  // the outputs come together or not at all.
  EXPECT_FALSE(fs::exists(dir / "results"));
  // Endless input ends at the size limit.
  const ToolRun endless = Run("run /dev/zero --out " + (dir / "out").string());
  // The device never reports an end, so a tool that read its input to the end before checking the
  // size would not finish.
  EXPECT_EQ(endless.exitCode, 2);
  EXPECT_EQ(endless.err, "/dev/zero: expected a scene file of at most 64 MiB\n");
  EXPECT_FALSE(fs::exists(dir / "out"));
  // The last two are mistakes in the arguments themselves: no scene file at all, and a frame range
  // without its colon.
  EXPECT_EQ(Run("run").exitCode, 2);
  EXPECT_EQ(Run("run " + Write("s.json", kGood) + " --frames 9").exitCode, 2);
}

// Undo after a deletion is refused only when it would bring the deleted node back.
TEST_F(ToolTest, UndoOfAnotherStepAfterADeletionRuns) {
  // The deletion of p at frame 3 is followed by a spinner change at frame 4. The undo at frame 5
  // takes back that newer step, so it does not reach the deletion and is allowed.
  const std::string file =
      Write("scene.json",
            Variant("{\"frame\": 0, \"do\": \"close\"}",
                    "{\"frame\": 0, \"do\": \"close\"}, {\"frame\": 3, \"do\": \"delete\", "
                    "\"node\": \"p\"}, {\"frame\": 4, \"do\": \"open\", \"behavior\": \"f\"}, "
                    "{\"frame\": 4, \"do\": \"spinner\", \"control\": 1027, \"value\": 2}, "
                    "{\"frame\": 5, \"do\": \"undo\"}, {\"frame\": 5, \"do\": \"close\"}"));
  const ToolRun r = Run("run " + file + " --out " + (dir / "out").string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // p's rows end at the frame before its deletion.
  const std::string csv = ReadFile(dir / "out" / "scene.csv");
  // The line break in front ties the match to the start of a row, so frame 12 cannot pass for
  // frame 2. The deletion is at frame 3, which makes frame 2 the last row of p.
  EXPECT_NE(csv.find("\n2,p,"), std::string::npos);
  EXPECT_EQ(csv.find("\n3,p,"), std::string::npos);
}

// Runs the good scene with its outputs turned on and checks each for content, then feeds the saved
// scene back in to show that nothing which affects the motion was lost in saving.
TEST_F(ToolTest, RunWritesPictureTableReportTraceAndSavedScene) {
  const std::string file = Write("good.json", kGood);
  const fs::path out = dir / "results";
  const ToolRun r = Run("run " + file + " --out " + out.string() + " --trace --save " +
                        (dir / "saved.json").string());
  // The rest of the test reads the files of this run, so it stops here if the run failed.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;  // no terminal: no progress bar
  // Output names come from the scene file's name without its extension: good.json gives good.svg
  // and so on.
  for (const char* suffix : {".svg", ".csv", ".report.json", ".trace.jsonl"}) {
    EXPECT_TRUE(fs::exists(out / (std::string("good") + suffix))) << suffix;
  }
  EXPECT_NE(r.out.find("formation \"f\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pursuit \"chase\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("agent steps/s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("picture: " + (out / "good.svg").string()), std::string::npos) << r.out;
  // A name with .tmp in it would be a half-written output that was never moved to its final name
  // or removed.
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }

  // The picture names every node and keeps every path point on the canvas.
  const std::string svg = ReadFile(out / "good.svg");
  // The angle brackets make each label the complete text of an element, so ">a<" cannot match
  // inside a longer word.
  for (const char* label : {">lead<", ">a<", ">p<", ">f (formation, 1 agent)<",
                            ">chase (pursuit, 1 agent)<", " units<"})
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  // A coordinate that is not finite would be printed as one of these words, and the number parser
  // below could stop at it without a failure.
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
  int points = 0;
  // The space before d keeps attributes such as id=" from matching. The pattern is four characters
  // long, so the path data starts at at + 4 and runs to the next quote.
  for (size_t at = svg.find(" d=\""); at != std::string::npos; at = svg.find(" d=\"", at + 1)) {
    std::istringstream d(svg.substr(at + 4, svg.find('"', at + 4) - at - 4));
    char command = 0;
    double x = 0, y = 0;
    while (d >> command) {
      // Only move and line commands are followed by a plain x and y pair. Another letter ends the
      // reading of that path, not the search for further paths.
      if (command != 'M' && command != 'L') break;
      d >> x;
      // Skips the single character between x and y, which the number parser does not take.
      d.ignore(1);
      d >> y;
      // The limits are the canvas size, 1400 by 940, with the edges included.
      EXPECT_TRUE(x >= 0 && x <= 1400 && y >= 0 && y <= 940) << x << "," << y;
      ++points;
    }
  }
  // Three nodes over 21 frames come to 63 positions. The lower bound shows that the loop did read
  // paths; with no match at all, the checks inside it would pass unseen.
  EXPECT_GT(points, 60);

  const std::string csv = ReadFile(out / "good.csv");
  // At frame 0 the plain node lead has its velocity and speed columns empty, while agent a has
  // zeros: empty means not an agent, zero means an agent at rest.
  EXPECT_EQ(csv.rfind("frame,node,x,y,z,vx,vy,vz,speed\n0,lead,0,0,0,,,,\n0,a,-3,3,0,0,0,0,0\n", 0),
            0u)
      << csv;
  // 21 frames of 3 nodes and the header.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 64);
  const std::string trace = ReadFile(out / "good.trace.jsonl");
  // This comes to 84 lines, four for each of the 21 frames, with two agents in the scene.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 21 * 2 + 21 * 2);

  // The saved scene runs to the same trace.
  const fs::path again = dir / "again";
  // The saved file is run on its own, with no help from good.json. The traces are compared as
  // text, so a number that changed in saving enough to alter the printed motion fails the test.
  const ToolRun s =
      Run("run " + (dir / "saved.json").string() + " --out " + again.string() + " --trace");
  ASSERT_EQ(s.exitCode, 0) << s.err;
  EXPECT_EQ(ReadFile(again / "saved.trace.jsonl"), trace);  // named after its own file
}

// The demo takes no scene file, and its outputs are named demo. The range 0:60 is checked in the
// summary, which shows that --frames reaches the built-in scene too.
TEST_F(ToolTest, DemoRunsTheBuiltInSceneFromAnywhere) {
  const fs::path out = dir / "demo";
  const ToolRun r = Run("demo --out " + out.string() + " --no-display --frames 0:60");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(out / "demo.svg"));
  EXPECT_NE(r.out.find("demo: frames 0 to 60"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("picture: "), std::string::npos) << r.out;
}

// Help goes to standard output with exit code 0, unlike a usage mistake. Both commands are checked
// against one list, so an option dropped from either help text is noticed.
TEST_F(ToolTest, EveryCommandHasHelp) {
  for (const char* cmd : {"run --help", "demo --help"}) {
    const ToolRun r = Run(cmd);
    EXPECT_EQ(r.exitCode, 0) << cmd;
    for (const char* option : {"--out", "--frames", "--write-frames", "--trace", "--no-display",
                               "--save", "--save-recorded"}) {
      EXPECT_NE(r.out.find(option), std::string::npos) << cmd << " " << option;
    }
  }
}

}  // namespace

namespace {

// NAME.html comes with every run unless --no-viewer turns it off.
TEST_F(ToolTest, RunWritesTheViewerUnlessTurnedOff) {
  const std::string file = Write("good.json", kGood);
  // The same scene goes into two folders, so that the files of both runs exist side by side for
  // the comparison at the end.
  const fs::path with = dir / "with", without = dir / "without";
  const ToolRun a = Run("run " + file + " --out " + with.string());
  ASSERT_EQ(a.exitCode, 0) << a.err;
  EXPECT_TRUE(fs::exists(with / "good.html"));
  EXPECT_NE(a.out.find((with / "good.html").string()), std::string::npos) << a.out;
  // Finding this attribute shows that the page has content of its own, beyond merely existing.
  EXPECT_NE(ReadFile(with / "good.html").find("data-block=\""), std::string::npos);
  const ToolRun b = Run("run " + file + " --out " + without.string() + " --no-viewer");
  ASSERT_EQ(b.exitCode, 0) << b.err;
  EXPECT_FALSE(fs::exists(without / "good.html"));
  // ReadFile is used in place of an existence check, so that an empty file fails as well.
  for (const char* suffix : {".svg", ".csv", ".report.json"})
    EXPECT_FALSE(ReadFile(without / (std::string("good") + suffix)).empty()) << suffix;
  // The summary must not point to a page that was not written.
  EXPECT_EQ(b.out.find(".html"), std::string::npos) << b.out;
  // The other outputs do not change with the viewer.
  EXPECT_EQ(ReadFile(with / "good.svg"), ReadFile(without / "good.svg"));
  // Picture and table are compared byte for byte. The report is only checked above for not being
  // empty.
  EXPECT_EQ(ReadFile(with / "good.csv"), ReadFile(without / "good.csv"));
}

}  // namespace

namespace {

// The validator's JSON report goes through what stands at its name (a FIFO, a link to a null
// device, the standard output after the report shown there), and what it cannot go to is
// refused before any check runs.
TEST_F(ToolTest, ValidateJsonIsWrittenThroughOrRefusedBeforeTheChecks) {
  const std::string plugin = std::string(VORN_PLUGIN_DIR) + "/Formation.dlo";
  // The text ends with --json so that each run only has to add its target. One quick check is
  // enough, since the test is about where the report goes.
  const std::string checks = "validate " + plugin + " --level quick --only descriptor --json ";
  // The run into an ordinary file gives the report that the FIFO and standard output cases are
  // compared with.
  const ToolRun plain = Run(checks + (dir / "plain.json").string());
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  // The report without its timings.
  auto checksOf = [](const std::string& text) {
    // With these arguments the parser returns a discarded value for bad text and does not throw.
    // That value is returned before "checks" is looked up in it.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return j;
    // Timings differ from run to run, so two reports can be equal only without them.
    for (auto& c : j["checks"]) c.erase("seconds");
    return j;
  };
  const nlohmann::json json = checksOf(ReadFile(dir / "plain.json"));
  ASSERT_FALSE(json.is_discarded());
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "to-null");
  // The path is resolved by the process that opens it, so the link leads to the tool's own
  // standard output, which Run has sent to a file.
  fs::create_symlink("/proc/self/fd/1", dir / "to-stdout");
  fs::create_directories(dir / "folder");
  const std::string sockPath = (dir / "sock").string();
  int sock = -1;
  // The helper hands back the open socket in sock. The macro ends the test if the helper fails
  // fatally, which a plain call would not do.
  ASSERT_NO_FATAL_FAILURE(BindUnixSocket(sockPath, sock));
  struct Case {
    std::string target;
    int exitCode;
    std::string err;  // after "--json TARGET: "
  };
  // The first three targets accept a stream of bytes and must receive the report; the others must
  // be refused with exit code 2 and the reason given.
  std::vector<Case> cases = {
      {(dir / "fifo").string(), 0, ""},
      {(dir / "to-null").string(), 0, ""},
      {(dir / "to-stdout").string(), 0, ""},
      {(dir / "folder").string(), 2,
       "expected a file, a FIFO or a character device, found a folder"},
      {sockPath, 2, "expected a file, a FIFO or a character device, found a socket"},
      {(dir / "no" / "report.json").string(), 2,
       "expected a file in a folder that exists (" + (dir / "no").string() + " does not)"},
  };
  const fs::path block = dir / "block";
  // Making a block device needs root, and can be denied even then, so the case is added only when
  // mknod succeeds.
  if (::geteuid() == 0 && ::mknod(block.c_str(), S_IFBLK | 0600, ::makedev(0, 0)) == 0)
    cases.push_back(
        {block.string(), 2, "expected a file, a FIFO or a character device, found a block device"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // A writer's open of a FIFO waits for a reader, so the read end is opened before the tool
    // starts, and O_NONBLOCK lets it open with no writer yet. Nothing is read until the tool has
    // ended, so the report has to fit in the pipe's buffer. The other cases open it too and leave
    // it unused.
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ToolRun r = Run(checks + c.target);
    const std::string fromFifo = ReadWhatIsThereAndClose(reader);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.exitCode == 2) {
      // The message must be the only output on standard error, and standard output stays empty
      // because the target is judged before the plug-in is checked.
      EXPECT_EQ(r.err, "--json " + c.target + ": " + c.err + "\n");
      EXPECT_EQ(r.out, "");  // no check ran
    }
    // Nothing stands replaced by a file.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(c.target))) << c.target;
    // What was waiting in the FIFO must be the complete report, equal to the one written to a file
    // once the timings are gone.
    if (c.target == (dir / "fifo").string()) {
      EXPECT_EQ(checksOf(fromFifo), json);
    }
    if (c.target == (dir / "to-stdout").string()) {
      // The report as shown, and the JSON after it.
      const size_t summary = r.out.find("summary: ");
      // The JSON starts with a brace at the beginning of a line, which tells it from the text
      // shown before it.
      const size_t brace = r.out.find("\n{");
      ASSERT_NE(summary, std::string::npos) << r.out;
      ASSERT_NE(brace, std::string::npos) << r.out;
      // The summary has to come first: the JSON is written after the shown report and not mixed
      // into it.
      EXPECT_LT(summary, brace);
      // Everything from the brace to the end is parsed, so text after the JSON would make it
      // invalid and fail the comparison.
      EXPECT_EQ(checksOf(r.out.substr(brace + 1)), json);
    }
  }
  ::close(sock);
}

}  // namespace
