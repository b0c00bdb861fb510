// Inputs the fuzz targets found that once broke the stand-in's readers. Each
// must now be refused with the one message that names the file and the place.
#include <gtest/gtest.h>

#include <string>

#include "hostsim/sim/scene_file.h"

namespace {

struct BadScene {
  const char* name;
  const char* text;
  const char* message;  // the whole error
};

// A number beyond the range of a float escaped the parser's error handling
// and ended the process.
const BadScene kBadScenes[] = {
    {"a float too large", "[1e99]",
     "bad.json: line 1, column 2: expected a number that a single-precision float holds "
     "(number overflow parsing '1e99')"},
    {"a negative float too large, in a field", "{\n  \"frames\": {\"start\": 0, \"end\": -4e38}}",
     "bad.json: line 2, column 33: expected a number that a single-precision float holds "
     "(number overflow parsing '-4e38')"},
    {"an integer too large for a float",
     "{\"name\": \"x\", \"frames\": {\"start\": 0, \"end\": "
     "888888888888888888888888888888888888888888888888888888888888888888888888}}",
     "bad.json: line 1, column 45: expected a number that a single-precision float holds "
     "(number overflow parsing "
     "'888888888888888888888888888888888888888888888888888888888888888888888888')"},
};

TEST(FuzzRegressions, SceneFilesAreRefusedWithOneMessage) {
  for (const BadScene& c : kBadScenes) {
    SCOPED_TRACE(c.name);
    hostsim::SceneData data;
    std::string error;
    EXPECT_FALSE(hostsim::ParseScene("bad.json", c.text, data, error));
    EXPECT_EQ(error, c.message);

    // Loading goes through the same reader and makes nothing.
    hostsim::LoadedScene scene;
    error.clear();
    EXPECT_FALSE(scene.Load("bad.json", c.text, error));
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(scene.Behaviors().empty());
  }
}

}  // namespace
