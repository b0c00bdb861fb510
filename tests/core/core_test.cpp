// The core interface's select-by-name dialog and time, the message sink and
// the recording viewport.
#include "core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostsim/core/core_host.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/scene.h"
#include "hostsim/core/viewport_recorder.h"

namespace {

using hostsim::Scene;

// Offers agents only, marks the nodes in `marked`, and notes every question.
class Picker : public HitByNameDlgCallback {
 public:
  const char* DialogTitle() override { return "Pick followers"; }
  const char* ConfirmText() override { return "Pick"; }
  // Of the callbacks, this one and Chosen write to asked, so the log shows whether the dialog got
  // as far as handling a confirmed choice, and in what order.
  BOOL SingleSelection() override {
    asked.push_back("single");
    return single;
  }
  BOOL UseFilter() override { return useFilter; }
  // The object is used without a null check, so each node in the scene must have one.
  int Filter(SceneNode* node) override {
    return node->ObjectOfNode()->ClassIdentifier() == AGENT_CLASS_ID;
  }
  BOOL UseChosenHandler() override { return useChosen; }
  // Names are copied out, so the results can be compared without holding node pointers. Clearing
  // first leaves the latest call's choice alone in the list.
  void Chosen(Tab<SceneNode*>& nodes) override {
    asked.push_back("chosen");
    chosen.clear();
    for (int i = 0; i < nodes.Count(); ++i) chosen.push_back(nodes[i]->NameOfNode());
  }
  BOOL UseMarking() override { return TRUE; }
  // Marks by name without regard to the filter: it would say yes to \"box\" as well, and it is up
  // to the dialog not to ask about nodes it does not offer.
  BOOL Marked(SceneNode* node) override {
    for (const std::string& m : marked) {
      if (m == node->NameOfNode()) return TRUE;
    }
    return FALSE;
  }
  BOOL ShowHidden() override { return FALSE; }

  BOOL single = FALSE, useFilter = TRUE, useChosen = TRUE;
  std::vector<std::string> marked;
  std::vector<std::string> chosen;
  std::vector<std::string> asked;
};

// The scene holds A, box, B and C in that order, where box is the one node that is not an agent.
// Marking both B and box lets the tests see how marks and filter combine. The scene is shared by
// the process, so it is cleared before and after each test.
class PickByNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Scene& s = Scene::Current();
    s.Clear();
    s.CreateAgentNode("A");
    s.CreateNode("box");
    s.CreateAgentNode("B");
    s.CreateAgentNode("C");
    hostsim::ClearHostMessages();
    picker.marked = {"B", "box"};
  }
  void TearDown() override { Scene::Current().Clear(); }
  // Returns 1 for a confirmed dialog and 0 for a cancelled one, whatever was picked.
  int Pick() { return GetCOREInterface()->PickByNameDialog(&picker); }
  Picker picker;
};

TEST_F(PickByNameTest, OffersFilteredNodesAndMarks) {
  // The answer is queued before the dialog opens, since nobody is there to click. C comes before
  // A, against scene order, so that the check on the chosen names can tell the two orders apart.
  hostsim::QueuePickByNameChoice(std::vector<std::string>{"C", "A"});
  EXPECT_EQ(Pick(), 1);
  const hostsim::PickByNameRecord& rec = hostsim::LastPickByName();
  EXPECT_EQ(rec.title, "Pick followers");
  EXPECT_EQ(rec.confirmText, "Pick");
  EXPECT_EQ(rec.offered, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(rec.marked, (std::vector<std::string>{"B"})) << "box is not offered";
  EXPECT_TRUE(rec.confirmed);
  EXPECT_EQ(picker.chosen, (std::vector<std::string>{"C", "A"})) << "in the given order";
}

TEST_F(PickByNameTest, WithoutFilterEveryNodeIsOffered) {
  picker.useFilter = FALSE;
  hostsim::QueuePickByNameChoice(std::vector<std::string>{"box"});
  EXPECT_EQ(Pick(), 1);
  EXPECT_EQ(hostsim::LastPickByName().offered.size(), 4u);
  // Marks are listed in scene order, box before B, although the picker names B first.
  EXPECT_EQ(hostsim::LastPickByName().marked, (std::vector<std::string>{"box", "B"}));
  EXPECT_EQ(picker.chosen, (std::vector<std::string>{"box"}));
}

TEST_F(PickByNameTest, CancelCallsNothingElse) {
  struct Case {
    const char* name;
    bool queueCancel;
  } cases[] = {{"nothing queued", false}, {"cancel queued", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    picker.asked.clear();
    // An empty optional is an explicit cancel. With nothing queued the dialog behaves the same
    // way, so a forgotten choice cannot pass as a confirmation.
    if (c.queueCancel) hostsim::QueuePickByNameChoice(std::nullopt);
    EXPECT_EQ(Pick(), 0);
    // SingleSelection is asked after a confirmation, so a cancel leaves the log empty. The offered
    // list is still recorded, because it is built before the answer is taken.
    EXPECT_TRUE(picker.asked.empty());
    EXPECT_FALSE(hostsim::LastPickByName().confirmed);
    EXPECT_EQ(hostsim::LastPickByName().offered.size(), 3u);
  }
}

TEST_F(PickByNameTest, UnknownAndFilteredNamesAreLeftOutAndRecorded) {
  // Zed names no node and box is removed by the filter. Both are dropped and recorded in the order
  // given, while B still goes through.
  hostsim::QueuePickByNameChoice(std::vector<std::string>{"B", "Zed", "box"});
  EXPECT_EQ(Pick(), 1);
  EXPECT_EQ(picker.chosen, (std::vector<std::string>{"B"}));
  // The caller that queued the choice says so, knowing where it came from.
  EXPECT_EQ(hostsim::LastPickByName().leftOut, (std::vector<std::string>{"Zed", "box"}));
  EXPECT_TRUE(hostsim::HostMessages().empty());
}

TEST_F(PickByNameTest, SingleSelectionKeepsTheFirst) {
  picker.single = TRUE;
  hostsim::QueuePickByNameChoice(std::vector<std::string>{"C", "A"});
  EXPECT_EQ(Pick(), 1);
  // The first name of the choice wins, not the first node of the scene, which would be A.
  EXPECT_EQ(picker.chosen, (std::vector<std::string>{"C"}));
}

TEST_F(PickByNameTest, EmptyConfirmationAndNoHandler) {
  // An empty list is a confirmation of nothing, unlike std::nullopt: the dialog returns 1 and
  // Chosen is called with no nodes.
  hostsim::QueuePickByNameChoice(std::vector<std::string>{});
  EXPECT_EQ(Pick(), 1);
  EXPECT_TRUE(picker.chosen.empty());
  EXPECT_EQ(picker.asked, (std::vector<std::string>{"single", "chosen"}));

  picker.useChosen = FALSE;
  picker.asked.clear();
  hostsim::QueuePickByNameChoice(std::vector<std::string>{"A"});
  EXPECT_EQ(Pick(), 1);
  // With the handler off the dialog still asks about single selection and still returns 1, but
  // Chosen is not called.
  EXPECT_EQ(picker.asked, (std::vector<std::string>{"single"}));
}

TEST_F(PickByNameTest, ChoicesAreTakenInOrder) {
  hostsim::QueuePickByNameChoice(std::vector<std::string>{"A"});
  // A cancel takes its own place in the queue: the three calls give A, cancel, B.
  hostsim::QueuePickByNameChoice(std::nullopt);
  hostsim::QueuePickByNameChoice(std::vector<std::string>{"B"});
  EXPECT_EQ(Pick(), 1);
  EXPECT_EQ(picker.chosen, (std::vector<std::string>{"A"}));
  EXPECT_EQ(Pick(), 0);
  EXPECT_EQ(Pick(), 1);
  EXPECT_EQ(picker.chosen, (std::vector<std::string>{"B"}));
}

TEST(CoreInterface, OneInterfaceAndItsTime) {
  EXPECT_EQ(GetCOREInterface(), GetCOREInterface());
  // Relies on other tests putting the core time back to 0, as this one does at its end.
  EXPECT_EQ(GetCOREInterface()->GetTime(), 0);
  hostsim::SetCoreTime(480);
  EXPECT_EQ(GetCOREInterface()->GetTime(), 480);
  hostsim::SetCoreTime(0);
}

TEST(MessageSink, RecordsAndEchoes) {
  hostsim::ClearHostMessages();
  hostsim::PostHostMessage("quiet", "cap", 0x40);
  ASSERT_EQ(hostsim::HostMessages().size(), 1u);
  EXPECT_EQ(hostsim::HostMessages()[0].caption, "cap");
  EXPECT_EQ(hostsim::HostMessages()[0].type, 0x40u);

  // Echo is off until here, so the first message was recorded without being printed. The setting
  // is global and is switched off again below.
  hostsim::SetMessageEcho(true);
  ::testing::internal::CaptureStderr();
  hostsim::PostHostMessage("Resource library missing", "Formation");
  std::string err = ::testing::internal::GetCapturedStderr();
  hostsim::SetMessageEcho(false);
  // The echo is caption, colon, text and a newline. Echoing adds to recording and does not replace
  // it, hence two messages below.
  EXPECT_EQ(err, "Formation: Resource library missing\n");
  EXPECT_EQ(hostsim::HostMessages().size(), 2u);
  hostsim::ClearHostMessages();
  EXPECT_TRUE(hostsim::HostMessages().empty());
}

TEST(RecordingViewportTest, RecordsCallsAndReusesRoom) {
  hostsim::RecordingViewport vp;
  ViewExp& view = vp;
  GraphicsWindow* gw = view.getGW();
  Point3 pts[3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  // The same three calls are made twice, so the second round needs exactly the room the first one
  // took.
  auto draw = [&] {
    gw->setTransform(TransMatrix(Point3(1, 2, 3)));
    gw->setColor(0, 0.5f, 0.25f, 1.0f);
    gw->polyline(3, pts, nullptr, 1, nullptr);
  };
  draw();
  ASSERT_EQ(vp.ops.size(), 3u);
  EXPECT_EQ(vp.ops[0].kind, hostsim::DrawOp::kSetTransform);
  EXPECT_EQ(vp.ops[0].transform, TransMatrix(Point3(1, 2, 3)));
  // The first argument of setColor is the colour kind; the other three are the recorded red, green
  // and blue.
  EXPECT_EQ(vp.ops[1].colour, Point3(0.5f, 0.25f, 1.0f));
  EXPECT_EQ(vp.ops[2].points, (std::vector<Point3>(pts, pts + 3)));
  EXPECT_EQ(vp.ops[2].closed, 1);
  EXPECT_FALSE(vp.ops[2].hasPointColours);

  // Addresses taken before Clear are compared after drawing again. Clear has to empty the list
  // while keeping each operation's point storage; destroying the operations would free it.
  const hostsim::DrawOp* opsRoom = vp.ops.data();
  const Point3* pointRoom = vp.ops[2].points.data();
  vp.Clear();
  EXPECT_TRUE(vp.ops.empty());
  draw();
  EXPECT_EQ(vp.ops.data(), opsRoom);
  EXPECT_EQ(vp.ops[2].points.data(), pointRoom) << "the point list is reused";
}

}  // namespace
