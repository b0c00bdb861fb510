// The host's core interface. The select-by-name dialog is headless: it asks
// the callback what a real dialog would, records what it offered, and
// answers with the next queued choice.
#include "core.h"

#include <deque>
#include <string_view>
#include <unordered_map>

#include "hostsim/core/core_host.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/scene.h"

HitByNameDlgCallback::~HitByNameDlgCallback() = default;

Interface::~Interface() = default;

namespace hostsim {

namespace {

struct CoreState {
  std::deque<std::optional<std::vector<std::string>>> choices;
  PickByNameRecord last;
  TimeValue time = 0;
};

// Never destroyed, like the host's own interface.
CoreState& State() {
  static auto* state = new CoreState;
  return *state;
}

std::string Text(const char* s) { return s ? s : ""; }

class CoreInterface : public Interface {
 public:
  int PickByNameDialog(HitByNameDlgCallback* cb) override {
    CoreState& s = State();
    s.last = PickByNameRecord{};
    if (!cb) return 0;
    PickByNameRecord& rec = s.last;
    rec.title = Text(cb->DialogTitle());
    rec.confirmText = Text(cb->ConfirmText());

    std::vector<SceneNode*> offered;
    bool filter = cb->UseFilter() != FALSE;
    bool marking = cb->UseMarking() != FALSE;
    // A copy: the callback may touch the scene.
    std::vector<HostNode*> nodes = Scene::Current().Nodes();
    for (HostNode* node : nodes) {
      if (filter && cb->Filter(node) == 0) continue;
      offered.push_back(node);
      rec.offered.push_back(node->NameOfNode());
      if (marking && cb->Marked(node)) rec.marked.push_back(node->NameOfNode());
    }

    std::optional<std::vector<std::string>> choice;
    if (!s.choices.empty()) {
      choice = std::move(s.choices.front());
      s.choices.pop_front();
    }
    if (!choice) return 0;

    // Each name is looked up once, so a choice of many names stays linear; the
    // first offered node of a name is the one taken.
    std::unordered_map<std::string_view, SceneNode*> offeredByName;
    offeredByName.reserve(offered.size());
    for (std::size_t i = 0; i < offered.size(); ++i)
      offeredByName.emplace(rec.offered[i], offered[i]);
    Tab<SceneNode*> chosen;
    chosen.Resize(static_cast<int>(choice->size()));
    for (const std::string& name : *choice) {
      auto it = offeredByName.find(name);
      if (it == offeredByName.end()) {
        // The caller that queued the choice says so, knowing where it came from.
        rec.leftOut.push_back(name);
        continue;
      }
      SceneNode* found = it->second;
      chosen.Append(1, &found);
    }
    if (cb->SingleSelection() && chosen.Count() > 1) chosen.SetCount(1);
    rec.confirmed = true;
    if (cb->UseChosenHandler()) cb->Chosen(chosen);
    return 1;
  }

  TimeValue GetTime() override { return State().time; }
};

}  // namespace

void QueuePickByNameChoice(std::optional<std::vector<std::string>> names) {
  State().choices.push_back(std::move(names));
}

const PickByNameRecord& LastPickByName() { return State().last; }

void SetCoreTime(TimeValue t) { State().time = t; }

}  // namespace hostsim

Interface* GetCOREInterface() {
  static auto* core = new hostsim::CoreInterface;
  return core;
}
