// Scene files from arbitrary bytes: parsing, making the scene live with the
// real plug-ins, the panel actions and a few simulation steps. Bad input must
// end in one message, never a crash; a scene that loads must write a saved
// form that parses and loads again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostsim/core/messages.h"
#include "hostsim/sim/scene_file.h"
#include "hostsim/sim/simulation.h"

namespace {

// A few steps are enough to reach every behavior call; longer runs only cost time.
constexpr int kMaxSteps = 3;

const std::string& PluginFolder() {
  static const std::string folder = [] {
    const char* env = std::getenv("VORN_FUZZ_PLUGIN_DIR");
    return std::string(env && *env ? env : VORN_PLUGIN_DIR);
  }();
  return folder;
}

void RunBriefly(hostsim::LoadedScene& scene) {
  const hostsim::SceneData& spec = scene.Data();
  if (spec.endFrame < spec.startFrame) return;
  hostsim::SimOptions options;
  options.startFrame = spec.startFrame;
  const std::int64_t span = static_cast<std::int64_t>(spec.endFrame) - spec.startFrame;
  options.endFrame =
      spec.startFrame + static_cast<int>(std::min<std::int64_t>(kMaxSteps - 1, span));
  options.display = 1;
  options.helperFrames = {spec.startFrame};
  hostsim::Simulation sim(scene.Behaviors(), scene.AgentSetups(), options);
  sim.Begin();
  std::string error;
  while (scene.DoActionsUpTo(sim.Frame(), &sim, error) && sim.Step()) {
  }
  sim.End();
  scene.ClosePanel();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hostsim::SetMessageEcho(false);
  (void)PluginFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  hostsim::SceneData spec;
  if (!hostsim::ParseScene("fuzz.json", text, spec, error)) {
    if (error.empty()) std::abort();  // a refusal says what was expected
    hostsim::ClearHostMessages();
    return 0;
  }
  hostsim::LoadedScene scene;
  if (!scene.Load("fuzz.json", text, error, PluginFolder())) {
    if (error.empty()) std::abort();
    hostsim::ClearHostMessages();
    return 0;
  }
  const std::string saved = scene.SavedText();
  RunBriefly(scene);
  scene.Unload();

  // The saved form of a scene that loaded loads again.
  hostsim::LoadedScene again;
  if (!again.Load("saved.json", saved, error, PluginFolder())) {
    std::fprintf(stderr, "the saved form does not load: %s\n%s\n", error.c_str(), saved.c_str());
    std::abort();
  }
  again.Unload();
  hostsim::ClearHostMessages();
  return 0;
}
