// A randomized model of the formation's follower list and offset rows. An
// animator's random panel actions (follower and leader picks, select by name
// confirmed or cancelled, record), node deletions, undo, redo and
// save-and-load drive a loaded Formation.dlo; after every step the block must
// equal a plain model of the list and the rows, the tables must keep their
// invariants, and every node must steer (or not) as the model's first-entry
// offset says. The seeds are fixed so a run is deterministic; a failure names
// its seed and step and the actions that led there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"
#include "hostsim/core/core_host.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/paramblock_host.h"
#include "hostsim/core/scene.h"
#include "hostsim/core/undo_stack.h"
#include "support/plugin_fixture.h"

namespace {

constexpr TimeValue kFrame = 160;
constexpr int kLastKeyFrame = 12;
constexpr ParamID kLeader = 1;
constexpr ParamID kFollowers = 2;
constexpr ParamID kRow0 = 4;
constexpr int kSelectByName = 1003;
constexpr int kFollowerButton = 1004;
constexpr int kRecord = 1009;
constexpr int kLeaderButton = 1010;
constexpr int kSeeds = 20;
constexpr int kSteps = 300;
constexpr int kMaxLiveNodes = 10;
constexpr size_t kLogShown = 25;

using Rows = std::array<Point3, 4>;

// Node ids start at 1; 0 stands for no node (never set, or deleted).
struct ModelState {
  int leader = 0;
  std::vector<int> list;
  std::vector<Rows> rows;
};

// One undo step as the host keeps it: what it changed, before and after.
// Every panel action that changes the block is one step, and so is every
// node deletion.
struct ModelStep {
  int generation = 0;   // the block it was made on; a step of a block that is gone restores nothing
  int deletedNode = 0;  // a deletion's node, which undo puts back into the scene whatever the block
  std::optional<int> leaderBefore, leaderAfter;
  std::optional<std::vector<int>> listBefore, listAfter;
  std::optional<std::vector<Rows>> rowsBefore, rowsAfter;
};

struct NodeInfo {
  std::string name;
  bool agent = false;
  hostsim::HostNode* host = nullptr;  // null while deleted
  hostsim::HostNode* kept = nullptr;  // while deleted: the node that the deletion's step keeps
};

Rows RowsOf(const Matrix3& m) { return {m.GetRow(0), m.GetRow(1), m.GetRow(2), m.GetRow(3)}; }

std::string Text(const Point3& p) {
  std::ostringstream s;
  s.precision(9);
  s << "(" << p.x << ", " << p.y << ", " << p.z << ")";
  return s.str();
}

class FormationModelTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    hostsim::SetMessageEcho(false);
    hostsim::Scene::Current().Clear();
    hostsim::ClearUndo();
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    behavior = plugin.Create();
    ASSERT_NE(behavior, nullptr);
    block = behavior->ParamBlockAt(0);
    ASSERT_NE(block, nullptr);
    OpenPanel();
  }

  void TearDown() override {
    ClosePanel();
    hostsim::ClearUndo();
    if (behavior) behavior->DestroySelf();
    hostsim::Scene::Current().Clear();
    hostsim::ClearHostMessages();
  }

  // ---- random choices ----

  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool Chance(int percent) { return Below(100) < percent; }
  float Between(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  TimeValue RandomTime() { return Below(kLastKeyFrame + 1) * kFrame; }

  // ---- the scene ----

  std::vector<int> LiveIds(bool agentsOnly = false) const {
    std::vector<int> ids;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].host && (!agentsOnly || nodes[i].agent)) ids.push_back(static_cast<int>(i) + 1);
    }
    return ids;
  }

  void CreateNode(bool agent) {
    NodeInfo info;
    info.name = (agent ? "agent" : "box") + std::to_string(nodes.size() + 1);
    info.agent = agent;
    hostsim::Scene& scene = hostsim::Scene::Current();
    info.host = agent ? scene.CreateAgentNode(info.name) : scene.CreateNode(info.name);
    // Two keys, so that the record time matters; sometimes scaled, which the offsets ignore.
    std::vector<hostsim::TransformKey> keys;
    for (double frame : {0.0, static_cast<double>(kLastKeyFrame)}) {
      hostsim::TransformKey k;
      k.frame = frame;
      k.position = Point3(Between(-50, 50), Between(-50, 50), Between(-5, 5));
      k.rotation = Point3(Between(-30, 30), Between(-30, 30), Between(-180, 180));
      if (Chance(30)) k.scale = Point3(Between(0.5f, 2), Between(0.5f, 2), Between(0.5f, 2));
      keys.push_back(k);
    }
    info.host->SetKeys(keys);
    nodes.push_back(info);
  }

  hostsim::HostNode* Host(int id) const { return id > 0 ? nodes[id - 1].host : nullptr; }

  int IdOf(SceneNode* node) const {
    if (!node) return 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].host && static_cast<SceneNode*>(nodes[i].host) == node) {
        return static_cast<int>(i) + 1;
      }
    }
    return -1;  // a pointer to no live node
  }

  std::string Name(int id) const {
    if (id == 0) return "null";
    if (id < 0) return "<dangling>";
    return nodes[id - 1].name;
  }

  std::string Names(const std::vector<int>& ids) const {
    std::string s = "[";
    for (size_t i = 0; i < ids.size(); ++i) s += (i ? ", " : "") + Name(ids[i]);
    return s + "]";
  }

  // ---- the panel and the behavior ----

  void OpenPanel() {
    behavior->BeginEditParams(GetCOREInterface(), 0, nullptr);
    panel = hostsim::HeadlessPanel::Current();
    ASSERT_NE(panel, nullptr);
  }

  void ClosePanel() {
    if (!panel) return;
    behavior->EndEditParams(GetCOREInterface(), 0, nullptr);
    panel = nullptr;
  }

  // ---- the model's own operations ----

  void Push(ModelStep step) {
    step.generation = generation;
    redoSteps.clear();
    undoSteps.push_back(std::move(step));
  }

  static void Apply(ModelState& s, const std::optional<int>& leader,
                    const std::optional<std::vector<int>>& list,
                    const std::optional<std::vector<Rows>>& rows) {
    if (leader) s.leader = *leader;
    if (list) s.list = *list;
    if (rows) s.rows = *rows;
  }

  // A deleted node leaves the block. The undo steps keep it: the deletion's
  // own step keeps the node alive, and it is dropped only from the redo
  // stack, where the node is back in the scene, so no node is destroyed for
  // good during a run.
  void ForgetNode(int id) {
    auto clear = [id](int& ref) {
      if (ref == id) ref = 0;
    };
    clear(model.leader);
    std::for_each(model.list.begin(), model.list.end(), clear);
  }

  // Undo and redo of a deletion's step take the node out of the scene and back.
  void PutBack(int id) {
    nodes[id - 1].host = nodes[id - 1].kept;
    nodes[id - 1].kept = nullptr;
  }
  void TakeOut(int id) {
    nodes[id - 1].kept = nodes[id - 1].host;
    nodes[id - 1].host = nullptr;
  }

  // The behavior's answer to a follower table that lost nodes: every emptied
  // entry leaves the list and the rows alike.
  void DropEmptiedFollowers() {
    for (size_t i = 0; i < model.list.size();) {
      if (model.list[i] != 0) {
        ++i;
        continue;
      }
      model.list.erase(model.list.begin() + static_cast<std::ptrdiff_t>(i));
      if (i < model.rows.size())
        model.rows.erase(model.rows.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  void ModelRecord(TimeValue t) {
    for (size_t i = model.list.size(); i-- > 0;) {
      if (model.list[i] == model.leader) {
        model.list.erase(model.list.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    if (model.leader == 0) return;
    Matrix3 leaderInverse = Host(model.leader)->NodeWorldTransform(t);
    leaderInverse.NoScale();
    leaderInverse.Invert();
    model.rows.clear();
    for (int id : model.list) {
      Matrix3 offset;
      if (id != 0) {
        Matrix3 follower = Host(id)->NodeWorldTransform(t);
        follower.NoScale();
        offset = follower * leaderInverse;
      }
      model.rows.push_back(RowsOf(offset));
    }
    recorded = true;
  }

  // The entry whose offset a node steers by, or -1 when it makes no request.
  int ModelOffsetEntry(int id) const {
    if (model.leader == 0 || model.list.empty() || model.rows.empty()) return -1;
    for (size_t i = 0; i < model.list.size(); ++i) {
      if (model.list[i] == id) return i < model.rows.size() ? static_cast<int>(i) : -1;
    }
    return -1;
  }

  // ---- one random step ----

  // Does one action on the host and the model; false when the host refused
  // what the model expects it to do.
  bool Act() {
    recorded = false;
    const std::vector<int> live = LiveIds();
    if (static_cast<int>(live.size()) < 4 || (Chance(5) && live.size() < kMaxLiveNodes)) {
      CreateNode(Chance(75));
      Log("create " + nodes.back().name);
      return true;
    }
    const int roll = Below(100);
    if (roll < 15) return PickFollower(live[Below(static_cast<int>(live.size()))]);
    if (roll < 23) {
      // Mostly an agent, which may then be listed among its own followers.
      const std::vector<int> agents = LiveIds(true);
      const std::vector<int>& from = !agents.empty() && Chance(75) ? agents : live;
      return PickLeader(from[Below(static_cast<int>(from.size()))]);
    }
    if (roll < 37) return SelectByName(true);
    if (roll < 41) return SelectByName(false);
    if (roll < 56) return Record();
    if (roll < 64) return Delete();
    if (roll < 77) return UndoStep();
    if (roll < 87) return RedoStep();
    if (roll < 92) return SaveAndLoad();
    // Nothing but the steering check, at another time.
    Log("look");
    return true;
  }

  bool PickFollower(int id) {
    const bool agent = nodes[id - 1].agent;
    Log("pick follower " + Name(id));
    const bool stored = panel->Pick(kFollowerButton, Host(id));
    if (stored != agent)
      return Fail(agent ? "the pick of an agent was refused"
                        : "a plain node was picked as a follower");
    if (!agent) return true;
    ModelStep step;
    step.listBefore = model.list;
    model.list = {id};
    step.listAfter = model.list;
    Push(std::move(step));
    return true;
  }

  bool PickLeader(int id) {
    Log("pick leader " + Name(id));
    if (!panel->Pick(kLeaderButton, Host(id))) return Fail("the leader pick was refused");
    ModelStep step;
    step.leaderBefore = model.leader;
    model.leader = id;
    step.leaderAfter = id;
    Push(std::move(step));
    return true;
  }

  bool SelectByName(bool confirm) {
    if (!confirm) {
      Log("select by name, cancelled");
      hostsim::QueuePickByNameChoice(std::nullopt);
      if (!panel->Press(kSelectByName)) return Fail("button 1003 did not take the press");
      return CheckDialogOffer();
    }
    // Names of live agents, plain nodes, deleted nodes and nobody, some more
    // than once; the leader's often, so that a record finds it listed.
    std::vector<std::string> names;
    std::vector<int> chosen;
    const int count = Below(7);
    for (int k = 0; k < count; ++k) {
      const int kind = Below(10);
      if (kind == 0) {
        names.push_back("nobody");
      } else if (kind <= 2 && !names.empty()) {
        names.push_back(names[Below(static_cast<int>(names.size()))]);
      } else if (kind <= 4 && model.leader != 0) {
        names.push_back(Name(model.leader));
      } else {
        names.push_back(nodes[Below(static_cast<int>(nodes.size()))].name);
      }
    }
    std::shuffle(names.begin(), names.end(), rng);
    for (const std::string& n : names) {
      for (int id : LiveIds(true)) {
        if (nodes[id - 1].name == n) chosen.push_back(id);
      }
    }
    std::string shown;
    for (const std::string& n : names) shown += (shown.empty() ? "" : ", ") + n;
    Log("select by name [" + shown + "]");
    hostsim::QueuePickByNameChoice(names);
    const ModelState before = model;
    if (!panel->Press(kSelectByName)) return Fail("button 1003 did not take the press");
    ModelStep step;
    step.listBefore = before.list;
    step.rowsBefore = before.rows;
    model.list = chosen;
    model.rows.clear();
    step.listAfter = model.list;
    step.rowsAfter = model.rows;
    Push(std::move(step));
    return CheckDialogOffer();
  }

  // The dialog offered the live agents in scene order and marked the followers it started with.
  bool CheckDialogOffer() {
    const hostsim::PickByNameRecord& rec = hostsim::LastPickByName();
    std::vector<std::string> offered, marked;
    for (int id : LiveIds(true)) {
      offered.push_back(nodes[id - 1].name);
      if (std::find(listBeforeDialog.begin(), listBeforeDialog.end(), id) !=
          listBeforeDialog.end()) {
        marked.push_back(nodes[id - 1].name);
      }
    }
    if (rec.offered != offered) return Fail("the dialog offered other nodes than the live agents");
    if (rec.marked != marked)
      return Fail("the dialog marked other nodes than the present followers");
    return true;
  }

  bool Record() {
    const TimeValue t = RandomTime();
    Log("record at frame " + std::to_string(t / kFrame));
    panel->SetTime(t);
    const ModelState before = model;
    if (!panel->Press(kRecord)) return Fail("button 1009 did not take the press");
    ModelRecord(t);
    // The press is one undo step when the capture wrote the block: always
    // with a leader (the rows are rebuilt), else only when it removed an entry.
    if (model.leader != 0 || model.list != before.list) {
      ModelStep step;
      step.listBefore = before.list;
      step.rowsBefore = before.rows;
      step.listAfter = model.list;
      step.rowsAfter = model.rows;
      Push(std::move(step));
    }
    return true;
  }

  bool Delete() {
    // Mostly a node the tables refer to.
    std::vector<int> referenced;
    for (int id : model.list) {
      if (id != 0) referenced.push_back(id);
    }
    if (model.leader != 0) referenced.push_back(model.leader);
    const std::vector<int> live = LiveIds();
    const int id = !referenced.empty() && Chance(70)
                       ? referenced[Below(static_cast<int>(referenced.size()))]
                       : live[Below(static_cast<int>(live.size()))];
    Log("delete " + Name(id));
    const bool listed = std::find(model.list.begin(), model.list.end(), id) != model.list.end();
    hostsim::HostNode* node = Host(id);
    hostsim::Scene::Current().DeleteNode(node);
    if (hostsim::Scene::Current().Find(Name(id)))
      return Fail("the deleted node is still in the scene");
    ModelStep step;
    step.deletedNode = id;
    step.leaderBefore = model.leader;
    step.listBefore = model.list;
    step.rowsBefore = model.rows;
    TakeOut(id);
    ForgetNode(id);
    if (listed) DropEmptiedFollowers();
    step.leaderAfter = model.leader;
    step.listAfter = model.list;
    step.rowsAfter = model.rows;
    Push(std::move(step));
    return true;
  }

  bool UndoStep() {
    Log("undo");
    const bool done = hostsim::Undo();
    if (done != !undoSteps.empty())
      return Fail(done ? "undo did a step the model does not have" : "undo did nothing");
    if (!done) return true;
    ModelStep step = std::move(undoSteps.back());
    undoSteps.pop_back();
    if (step.deletedNode != 0) PutBack(step.deletedNode);
    if (step.generation == generation)
      Apply(model, step.leaderBefore, step.listBefore, step.rowsBefore);
    redoSteps.push_back(std::move(step));
    return true;
  }

  bool RedoStep() {
    Log("redo");
    const bool done = hostsim::Redo();
    if (done != !redoSteps.empty())
      return Fail(done ? "redo did a step the model does not have" : "redo did nothing");
    if (!done) return true;
    ModelStep step = std::move(redoSteps.back());
    redoSteps.pop_back();
    if (step.deletedNode != 0) TakeOut(step.deletedNode);
    if (step.generation == generation)
      Apply(model, step.leaderAfter, step.listAfter, step.rowsAfter);
    undoSteps.push_back(std::move(step));
    return true;
  }

  // The block saved and loaded into a fresh behavior, which takes the old one's place.
  bool SaveAndLoad() {
    Log("save and load");
    const std::vector<hostsim::SavedParam> saved =
        static_cast<hostsim::HostParamBlock*>(block)->Save();
    BaseBehavior* fresh = plugin.Create();
    if (!fresh || !fresh->ParamBlockAt(0)) return Fail("no fresh behavior");
    std::string error;
    if (!static_cast<hostsim::HostParamBlock*>(fresh->ParamBlockAt(0))->Load(saved, error)) {
      fresh->DestroySelf();
      return Fail("the saved block does not load: " + error);
    }
    ClosePanel();
    behavior->DestroySelf();
    behavior = fresh;
    block = fresh->ParamBlockAt(0);
    OpenPanel();
    ++generation;
    return panel != nullptr || Fail("the panel did not open");
  }

  // ---- checks ----

  bool Check() {
    // The block against the model.
    const int leader = IdOf(block->ReadNode(kLeader, 0, 0));
    if (leader != model.leader) {
      return Fail("leader is " + Name(leader) + ", the model has " + Name(model.leader));
    }
    std::vector<int> list;
    for (int i = 0; i < block->TableCount(kFollowers); ++i)
      list.push_back(IdOf(block->ReadNode(kFollowers, 0, i)));
    if (list != model.list)
      return Fail("follower list is " + Names(list) + ", the model has " + Names(model.list));

    int counts[4];
    for (int k = 0; k < 4; ++k) counts[k] = block->TableCount(static_cast<ParamID>(kRow0 + k));
    if (counts[1] != counts[0] || counts[2] != counts[0] || counts[3] != counts[0]) {
      return Fail("the row tables differ in length: " + std::to_string(counts[0]) + ", " +
                  std::to_string(counts[1]) + ", " + std::to_string(counts[2]) + ", " +
                  std::to_string(counts[3]));
    }
    if (counts[0] != static_cast<int>(model.rows.size())) {
      return Fail("the row tables hold " + std::to_string(counts[0]) + " entries, the model " +
                  std::to_string(model.rows.size()));
    }
    for (int i = 0; i < counts[0]; ++i) {
      for (int k = 0; k < 4; ++k) {
        Point3 row;
        Interval valid;
        block->ReadValue(static_cast<ParamID>(kRow0 + k), 0, row, valid, i);
        if (row != model.rows[i][k]) {
          return Fail("row " + std::to_string(k) + " of offset " + std::to_string(i) + " is " +
                      Text(row) + ", the model has " + Text(model.rows[i][k]));
        }
      }
    }

    if (hostsim::UndoCount() != static_cast<int>(undoSteps.size()) ||
        hostsim::RedoCount() != static_cast<int>(redoSteps.size())) {
      return Fail("undo/redo steps " + std::to_string(hostsim::UndoCount()) + "/" +
                  std::to_string(hostsim::RedoCount()) + ", the model has " +
                  std::to_string(undoSteps.size()) + "/" + std::to_string(redoSteps.size()));
    }

    CheckInvariants();
    return CheckSteering();
  }

  // The invariants of the capture and the table operations. A violation is
  // reported once per seed; the run goes on, since the model still says what
  // the host must hold.
  void CheckInvariants() {
    if (invariantBroken) return;
    const size_t rows = model.rows.size(), list = model.list.size();
    std::string broken;
    if (recorded && rows != list) {
      broken = "right after a record the rows hold " + std::to_string(rows) + " entries for " +
               std::to_string(list) + " followers";
    } else if (!recorded && rows != 0 && rows < list) {
      broken = "the rows hold " + std::to_string(rows) + " entries, fewer than the " +
               std::to_string(list) + " followers " + Names(model.list) +
               ", so offsets no longer belong to their followers";
    }
    if (broken.empty()) return;
    invariantBroken = true;
    ADD_FAILURE() << Context() << "invariant broken: " << broken << "\n" << History();
  }

  // Every node steers for its first entry's offset in the leader's frame, or makes no request.
  bool CheckSteering() {
    const TimeValue t = RandomTime();
    for (int id : LiveIds()) {
      SteeringRequest request;
      request.force = request.goal = Point3(-7, -7, -7);
      request.speed = request.goalSpeed = -7;
      const int result = behavior->ComputeSteering(Host(id), t, 0, 0, 1.0f, &request);
      const int entry = nodes[id - 1].agent ? ModelOffsetEntry(id) : -1;
      const std::string who = Name(id) + " at frame " + std::to_string(t / kFrame);
      if (entry < 0) {
        if (result != 0 || request.goal != Point3(-7, -7, -7)) {
          return Fail(who + " steers (result " + std::to_string(result) +
                      "), the model has no offset for it");
        }
        continue;
      }
      if (result != (STEER_FORCE | STEER_GOAL | STEER_SPEED)) {
        return Fail(who + " makes no request (result " + std::to_string(result) +
                    "), the model has offset " + std::to_string(entry));
      }
      Matrix3 offset;
      for (int k = 0; k < 4; ++k) offset.SetRow(k, model.rows[entry][k]);
      offset.ValidateFlags();
      Matrix3 leaderFrame = Host(model.leader)->NodeWorldTransform(t);
      leaderFrame.NoScale();
      const Point3 goal = (offset * leaderFrame).GetTrans();
      if (request.goal != goal) {
        return Fail(who + " steers for " + Text(request.goal) + ", the model's offset " +
                    std::to_string(entry) + " places it at " + Text(goal));
      }
    }
    return true;
  }

  // ---- reporting ----

  void Log(const std::string& action) {
    log.push_back("step " + std::to_string(step) + ": " + action);
  }

  std::string Context() const {
    std::ostringstream s;
    s << "seed " << GetParam() << ", step " << step << " (" << (log.empty() ? "" : log.back())
      << "): ";
    return s.str();
  }

  std::string History() const {
    std::ostringstream s;
    const size_t from = log.size() > kLogShown ? log.size() - kLogShown : 0;
    s << "last actions:\n";
    for (size_t i = from; i < log.size(); ++i) s << "  " << log[i] << "\n";
    s << "model: leader " << Name(model.leader) << ", list " << Names(model.list) << ", "
      << model.rows.size() << " offsets\n";
    return s.str();
  }

  bool Fail(const std::string& what) {
    ADD_FAILURE() << Context() << what << "\n" << History();
    return false;
  }

  testsupport::LoadedPlugin plugin{"Formation.dlo"};
  BaseBehavior* behavior = nullptr;
  ParameterBlock* block = nullptr;
  hostsim::HeadlessPanel* panel = nullptr;

  std::mt19937 rng;
  std::vector<NodeInfo> nodes;  // by id - 1
  ModelState model;
  std::vector<ModelStep> undoSteps, redoSteps;
  std::vector<int> listBeforeDialog;
  int generation = 0;
  bool recorded = false;
  bool invariantBroken = false;
  int step = 0;
  std::vector<std::string> log;
};

TEST_P(FormationModelTest, TablesFollowTheModel) {
  rng.seed(static_cast<std::uint32_t>(GetParam()));
  for (int k = 0; k < 6; ++k) CreateNode(k < 5);
  for (step = 1; step <= kSteps; ++step) {
    listBeforeDialog = model.list;
    if (!Act() || !Check()) return;
    hostsim::ClearHostMessages();
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, FormationModelTest, ::testing::Range(1, kSeeds + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "seed" + std::to_string(info.param);
                         });

}  // namespace
