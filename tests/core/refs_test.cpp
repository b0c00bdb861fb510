// References, dependents, notification and the host bases' defaults.
#include "refs.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "agent.h"
#include "hostsim/core/refs_host.h"

namespace {

struct Heard {
  std::string who;
  // A bare address for comparison: the deletion test checks it when the target is already gone, so
  // it must not be followed.
  ReferenceTarget* from;
  RefMessage message;
};

// Every maker and target of these tests writes what it hears into one log.
std::vector<Heard>* theLog = nullptr;

// A target that is also a maker with `slots` reference slots.
class Node : public ReferenceTarget {
 public:
  // slots must not exceed 4, the size of refs_. Through deleted a test learns of the destruction
  // without touching the object, so the flag must outlive the Node.
  explicit Node(std::string name, int slots = 2, bool* deleted = nullptr)
      : name_(std::move(name)), slots_(slots), deleted_(deleted) {}
  ~Node() override {
    if (deleted_) *deleted_ = true;
  }
  int RefSlotCount() override { return slots_; }
  ReferenceTarget* RefAt(int i) override { return i >= 0 && i < slots_ ? refs_[i] : nullptr; }
  // Recorded before the range check, so an empty stores shows that the host refused a slot without
  // calling here.
  void StoreRef(int i, ReferenceTarget* t) override {
    stores.push_back({i, t});
    if (i >= 0 && i < slots_) refs_[i] = t;
  }
  // Logs first and then runs onChanged, so whatever the callback sets off stands later in the log.
  // A test sets result to REF_STOP to keep the message from going further.
  RefResult RefChanged(Interval, ReferenceTarget* t, PartID&, RefMessage m) override {
    if (theLog) theLog->push_back({name_, t, m});
    if (onChanged) onChanged(t, m);
    return result;
  }
  SClass_ID SuperClassIdentifier() override { return superClass; }

  struct Store {
    int slot;
    ReferenceTarget* target;
  };
  std::vector<Store> stores;
  RefResult result = REF_SUCCEED;
  SClass_ID superClass = 0x99;
  void (*onChanged)(ReferenceTarget*, RefMessage) = nullptr;

 private:
  std::string name_;
  int slots_;
  bool* deleted_;
  ReferenceTarget* refs_[4] = {};
};

// Drops every slot without deleting anything, so that objects on the stack
// are not released into DestroySelf.
void Unhook(std::initializer_list<Node*> nodes) {
  // Needed when a maker is declared after its target: locals are destroyed in reverse order, so
  // the maker would go first and try to delete a target that lives on the stack.
  for (Node* n : nodes) {
    for (int i = 0; i < n->RefSlotCount(); ++i) n->ReplaceReference(i, nullptr, FALSE);
  }
}

std::vector<std::string> Who(const std::vector<Heard>& log) {
  std::vector<std::string> names;
  for (const Heard& h : log) names.push_back(h.who);
  return names;
}

using Names = std::vector<std::string>;

// The locals of a test body are destroyed before TearDown runs, so the live count there must be
// back at the value taken in SetUp. Messages from those destructors still reach log, which lives
// as long as the fixture.
class RefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline = hostsim::LiveTargetCount();
    theLog = &log;
  }
  void TearDown() override {
    theLog = nullptr;
    EXPECT_EQ(hostsim::LiveTargetCount(), baseline) << "targets leaked or deleted twice";
  }
  int baseline = 0;
  std::vector<Heard> log;
};

TEST_F(RefsTest, ReplaceReferenceMovesTheDependency) {
  Node maker("maker");
  bool aDeleted = false;
  auto* a = new Node("a", 0, &aDeleted);
  auto* b = new Node("b", 0);
  EXPECT_EQ(maker.ReplaceReference(0, a), REF_SUCCEED);
  ASSERT_EQ(a->DependentCount(), 1);
  EXPECT_EQ(a->DependentAt(0), &maker);
  EXPECT_EQ(maker.RefAt(0), a);

  // deleteOld: a has no dependent left and goes.
  EXPECT_EQ(maker.ReplaceReference(0, b, TRUE), REF_SUCCEED);
  EXPECT_TRUE(aDeleted);
  EXPECT_EQ(b->DependentAt(0), &maker);
  // Replacing a by b is a single store: the entries are {0, a} and {0, b}, with no null between
  // them.
  ASSERT_EQ(maker.stores.size(), 2u);
  EXPECT_EQ(maker.stores[1].slot, 0);
  EXPECT_EQ(maker.stores[1].target, b);
  maker.DeleteAllRefs();
  EXPECT_EQ(maker.RefAt(0), nullptr);
}

// Passing TRUE permits the deletion but does not force it. The target survives a FALSE release
// with no dependents at all, survives a TRUE release while other holds it, and goes when other
// lets go.
TEST_F(RefsTest, ReplaceReferenceKeepsOldTargetWhenAskedOrStillReferenced) {
  Node maker("maker"), other("other");
  bool deleted = false;
  auto* a = new Node("a", 0, &deleted);
  maker.ReplaceReference(0, a);
  maker.ReplaceReference(0, nullptr, FALSE);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(a->DependentCount(), 0);

  maker.ReplaceReference(0, a);
  other.ReplaceReference(0, a);
  maker.ReplaceReference(0, nullptr, TRUE);
  EXPECT_FALSE(deleted) << "other still refers to it";
  other.ReplaceReference(0, nullptr, TRUE);
  EXPECT_TRUE(deleted);
}

// Dependents are counted by maker and not by slot: 1 with both slots filled, 1 with one left, 0
// with none. The releases pass FALSE because the target is on the stack.
TEST_F(RefsTest, OneTargetInTwoSlots) {
  Node maker("maker");
  Node a("a", 0);
  maker.ReplaceReference(0, &a);
  maker.ReplaceReference(1, &a);
  EXPECT_EQ(a.DependentCount(), 1) << "a maker is listed once";
  maker.ReplaceReference(0, nullptr, FALSE);
  EXPECT_EQ(a.DependentCount(), 1) << "slot 1 still refers to it";
  maker.ReplaceReference(1, nullptr, FALSE);
  EXPECT_EQ(a.DependentCount(), 0);
}

// With one slot the only valid index is 0, so 1 and -1 try both sides of the range. A refusal adds
// no dependent and never reaches StoreRef.
TEST_F(RefsTest, SlotOutsideTheMakerIsRefused) {
  Node maker("maker", 1);
  Node a("a", 0);
  EXPECT_EQ(maker.ReplaceReference(1, &a), REF_FAIL);
  EXPECT_EQ(maker.ReplaceReference(-1, &a), REF_FAIL);
  EXPECT_EQ(a.DependentCount(), 0);
  EXPECT_TRUE(maker.stores.empty());
}

TEST_F(RefsTest, MakerDestructionReleasesAndDeletesUnreferencedTargets) {
  bool ownedDeleted = false, sharedDeleted = false;
  auto* owned = new Node("owned", 0, &ownedDeleted);
  auto* shared = new Node("shared", 0, &sharedDeleted);
  Node keeper("keeper");
  keeper.ReplaceReference(0, shared);
  {
    // This maker ends at the inner brace while keeper lives on. The owned target loses its last
    // dependent and is deleted; the shared one goes from two dependents to one and stays.
    Node maker("maker");
    maker.ReplaceReference(0, owned);
    maker.ReplaceReference(1, shared);
  }
  EXPECT_TRUE(ownedDeleted) << "like a parameter block deleted with its behavior";
  EXPECT_FALSE(sharedDeleted);
  EXPECT_EQ(shared->DependentCount(), 1);
  keeper.DeleteAllRefs();
  EXPECT_TRUE(sharedDeleted);
}

TEST_F(RefsTest, DeletedTargetTellsAndDetachesItsDependents) {
  Node holder("holder"), watcher("watcher");
  auto* target = new Node("target", 0);
  holder.ReplaceReference(1, target);
  target->AddDependent(&watcher);  // refers without a slot, as a block to its nodes
  target->AddDependent(&watcher);  // listed once
  EXPECT_EQ(target->DependentCount(), 2);
  delete target;

  // Two dependents give two messages, although watcher was added twice. For holder the slot is
  // also cleared through StoreRef; watcher has no slot to clear.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].who, "holder");
  EXPECT_EQ(log[0].message, REFMSG_TARGET_DELETED);
  EXPECT_EQ(log[0].from, target);
  EXPECT_EQ(log[1].who, "watcher");
  EXPECT_EQ(holder.RefAt(1), nullptr);
  ASSERT_FALSE(holder.stores.empty());
  EXPECT_EQ(holder.stores.back().slot, 1);
  EXPECT_EQ(holder.stores.back().target, nullptr);
  // The slot is released: replacing it later must not touch the deleted target.
  Node fresh("fresh", 0);
  // TRUE asks for the old target to be deleted, so a stale address in the slot would do harm here.
  // Declared after holder, fresh is destroyed first and clears the slot, so holder does not try to
  // delete it.
  holder.ReplaceReference(1, &fresh, TRUE);
  EXPECT_EQ(fresh.DependentAt(0), &holder);
}

TEST_F(RefsTest, ChangePropagatesThroughAMakerThatIsATarget) {
  // leaf <- block <- behavior, as a node, a parameter block and its owner.
  Node leaf("leaf", 0), block("block"), behavior("behavior");
  block.ReplaceReference(0, &leaf);
  behavior.ReplaceReference(0, &block);

  // The message runs against the references: block hears it from leaf and then tells its own
  // dependents.
  leaf.NotifyDependents(FOREVER, PART_OBJ, REFMSG_CHANGE);
  EXPECT_EQ(Who(log), (Names{"block", "behavior"}));
  if (log.size() == 2) {
    EXPECT_EQ(log[0].from, &leaf);
    EXPECT_EQ(log[1].from, &block) << "passed on with the block as the sender";
    EXPECT_EQ(log[1].message, REFMSG_CHANGE);
  }

  // A block refers to its nodes without a slot; the message goes on alike.
  log.clear();
  Node other("other", 0);
  other.AddDependent(&block);
  other.NotifyDependents(FOREVER, PART_OBJ, REFMSG_CHANGE);
  EXPECT_EQ(Who(log), (Names{"block", "behavior"}));
  // Unhook walks the slots only, so a dependency made with AddDependent is taken back by hand.
  other.RemoveDependent(&block);
  Unhook({&block, &behavior});
}

TEST_F(RefsTest, PropagationStopsWhenAskedOrRefused) {
  Node leaf("leaf", 0), block("block"), behavior("behavior");
  block.ReplaceReference(0, &leaf);
  behavior.ReplaceReference(0, &block);

  // The final FALSE limits the message to direct dependents. The second call leaves it out, and
  // there the REF_STOP returned by block has the same effect.
  leaf.NotifyDependents(FOREVER, PART_OBJ, REFMSG_CHANGE, NOTIFY_ALL, FALSE);
  EXPECT_EQ(Who(log), (Names{"block"}));

  log.clear();
  block.result = REF_STOP;
  leaf.NotifyDependents(FOREVER, PART_OBJ, REFMSG_CHANGE);
  EXPECT_EQ(Who(log), (Names{"block"}));
  Unhook({&block, &behavior});
}

TEST_F(RefsTest, ClassMaskSelectsDependents) {
  Node leaf("leaf", 0), a("a"), b("b");
  a.ReplaceReference(0, &leaf);
  b.ReplaceReference(0, &leaf);
  // The default 0x99 kept by the other maker has no bit in common with 0x42, so the mask passes it
  // over.
  b.superClass = 0x42;
  leaf.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE, 0x42);
  EXPECT_EQ(Who(log), (Names{"b"}));
  Unhook({&a, &b});
}

// The references run from a to b to c and back to a, with a second one from a to c. So c has two
// dependents, b and then a, and without a guard the message would go round for ever.
TEST_F(RefsTest, CycleOfReferencesEnds) {
  Node a("a"), b("b"), c("c");
  a.ReplaceReference(0, &b);
  b.ReplaceReference(0, &c);
  c.ReplaceReference(0, &a);
  a.ReplaceReference(1, &c);
  a.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  // a tells c; c tells b, which tells a, and c tells a. Each edge carries the
  // message once and a, which has already passed it on, does not again.
  EXPECT_EQ(Who(log), (Names{"c", "b", "a", "a"}));
  Unhook({&a, &b, &c});
}

// onChanged is a plain function pointer, so its lambda cannot capture and finds the second Node
// through this variable.
Node* leaver = nullptr;

TEST_F(RefsTest, DependentsMayLeaveWhileTold) {
  Node leaf("leaf", 0), first("first"), second("second"), third("third");
  first.ReplaceReference(0, &leaf);
  second.ReplaceReference(0, &leaf);
  third.ReplaceReference(0, &leaf);
  // The first dependent drops the second's reference while it is told.
  leaver = &second;
  first.onChanged = [](ReferenceTarget*, RefMessage) {
    leaver->ReplaceReference(0, nullptr, FALSE);
  };
  leaf.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  // The second dependent left before its turn and is not told. The third is not skipped, although
  // the list became shorter during the loop.
  EXPECT_EQ(Who(log), (Names{"first", "third"}));
  Unhook({&first, &third});
}

TEST_F(RefsTest, DeliverMessageAndDefaults) {
  Node maker("maker");
  Node from("from", 0);
  maker.DeliverMessage(FOREVER, &from, PART_ALL, REFMSG_NODETAB_ENTRY_DELETED);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].message, REFMSG_NODETAB_ENTRY_DELETED);

  ReferenceMaker plain;
  PartID part = PART_ALL;
  EXPECT_EQ(plain.RefChanged(FOREVER, &from, part, REFMSG_CHANGE), REF_SUCCEED);
  EXPECT_EQ(plain.RefSlotCount(), 0);
  EXPECT_EQ(plain.RefAt(0), nullptr);
  EXPECT_EQ(plain.SubAnimCount(), 0);
  EXPECT_EQ(plain.SubAnimAt(0), nullptr);
  EXPECT_TRUE(plain.SubAnimLabel(0).isNull());
  EXPECT_EQ(plain.ParamBlockAt(0), nullptr);
  EXPECT_EQ(plain.ParamBlockWithID(0), nullptr);
  EXPECT_EQ(plain.FindInterface(AGENT_INTERFACE_ID), nullptr);
  // Starts with text so that the default can be seen to clear it.
  CStr name("x");
  plain.DisplayClassName(name);
  EXPECT_TRUE(name.isNull());

  RemapDir remap;
  EXPECT_EQ(remap.FindMapping(&from), &from);
}

TEST_F(RefsTest, LiveTargetsAreCounted) {
  auto* a = new Node("a", 0);
  EXPECT_EQ(hostsim::LiveTargetCount(), baseline + 1);
  a->DestroySelf();
  EXPECT_EQ(hostsim::LiveTargetCount(), baseline);
}

// Sets the one answer that WantsOrientation depends on in the test below and leaves the other
// defaults in place.
class Perceiver : public BaseBehavior {
 public:
  explicit Perceiver(int kind) : kind_(kind) {}
  int PerceptionKind() override { return kind_; }

 private:
  int kind_;
};

TEST(BaseBehaviorDefaults, AnswerAsDeclared) {
  struct Case {
    int perception;
    int wantsOrientation;
  } cases[] = {{0, 1}, {1, 0}, {2, 0}, {3, 1}, {-1, 1}};
  // Kinds 1 and 2 want no orientation; 0, 3 and -1 do. The trace names the kind when a check
  // fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.perception);
    Perceiver b(c.perception);
    EXPECT_EQ(b.WantsOrientation(), c.wantsOrientation);
  }

  Perceiver b(0);
  EXPECT_EQ(b.SuperClassIdentifier(), BEHAVIOR_SUPER_CLASS_ID);
  EXPECT_STREQ(b.GetName(), "");
  EXPECT_EQ(b.BehaviorKind(), 0);
  EXPECT_EQ(b.DrawHelpers(0, nullptr), 0);
  // Filled with real corners first, so a default that reset or enlarged the box would show. The
  // speed of 0.5 in the request below serves the same purpose.
  Box3 box(Point3(1, 2, 3), Point3(4, 5, 6));
  b.GetHelpersBox(0, 0, box);
  EXPECT_EQ(box, Box3(Point3(1, 2, 3), Point3(4, 5, 6)));
  SteeringRequest req{};
  req.speed = 0.5f;
  EXPECT_EQ(b.ComputeSteering(nullptr, 0, 0, 1, 1.0f, &req), 0);
  EXPECT_EQ(req.speed, 0.5f);
  EXPECT_EQ(b.ComputeOrientation(0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(b.ComputeConstraint(0, 0, 0, 0), 0);
}

// ---------------------------------------------------------------- broadcast

std::vector<std::string>* calls = nullptr;
// A writable array, because callbacks take a plain void pointer. Registration and removal of
// Second must pass this same address.
char pParam[] = "p";

// Reads callParam as text, so a broadcast that reaches this callback must carry a non-null string.
void First(void* param, NotifyInfo* info) {
  calls->push_back("first " + std::to_string(info->intcode) + " " +
                   static_cast<const char*>(info->callParam));
  (void)param;
}

void Second(void* param, NotifyInfo*) {
  calls->push_back(std::string("second ") + static_cast<const char*>(param));
}

// Unregisters itself and the second callback while called.
void Quitter(void*, NotifyInfo*) {
  calls->push_back("quitter");
  // The removals repeat the parameters given at registration: null for Quitter, pParam for Second.
  UnRegisterNotification(Quitter, nullptr, NOTIFY_COLOR_CHANGE);
  UnRegisterNotification(Second, pParam, NOTIFY_COLOR_CHANGE);
}

class BroadcastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls = &log;
    baseline = hostsim::RegisteredNotificationCount();
  }
  void TearDown() override {
    calls = nullptr;
    // Registrations do not end with the test body, so a test must remove its own. One left behind
    // could be called later, when calls is null.
    EXPECT_EQ(hostsim::RegisteredNotificationCount(), baseline);
  }
  std::vector<std::string> log;
  int baseline = 0;
};

TEST_F(BroadcastTest, CallsTheCodesCallbacksInOrder) {
  char* p = pParam;
  RegisterNotification(Second, p, NOTIFY_COLOR_CHANGE);
  RegisterNotification(First, nullptr, NOTIFY_COLOR_CHANGE);
  RegisterNotification(First, nullptr, 7);
  EXPECT_EQ(hostsim::RegisteredNotificationCount(), baseline + 3);
  char arg[] = "arg";
  BroadcastNotification(NOTIFY_COLOR_CHANGE, arg);
  // Callbacks run in order of registration, Second before First, and the one for code 7 stays
  // silent. The 85 is the value of NOTIFY_COLOR_CHANGE.
  EXPECT_EQ(log, (std::vector<std::string>{"second p", "first 85 arg"}));

  // The result is 1 when a registration matched and 0 once it is gone. The same callback under
  // code 7 is a separate registration and still has to be removed.
  EXPECT_EQ(UnRegisterNotification(First, nullptr, NOTIFY_COLOR_CHANGE), 1);
  EXPECT_EQ(UnRegisterNotification(First, nullptr, NOTIFY_COLOR_CHANGE), 0);
  EXPECT_EQ(UnRegisterNotification(First, nullptr, 7), 1);
  EXPECT_EQ(UnRegisterNotification(Second, p, NOTIFY_COLOR_CHANGE), 1);
}

TEST_F(BroadcastTest, SameCallbackTwiceNeedsTwoRemovals) {
  // Each formation behavior registers the same callback with a null parameter.
  RegisterNotification(First, nullptr, 9);
  RegisterNotification(First, nullptr, 9);
  // Removes one of two equal registrations, so the broadcast calls First once.
  UnRegisterNotification(First, nullptr, 9);
  char arg[] = "x";
  BroadcastNotification(9, arg);
  EXPECT_EQ(log.size(), 1u);
  UnRegisterNotification(First, nullptr, 9);
}

TEST_F(BroadcastTest, CallbacksMayUnregisterWhileCalled) {
  RegisterNotification(Quitter, nullptr, NOTIFY_COLOR_CHANGE);
  RegisterNotification(Second, pParam, NOTIFY_COLOR_CHANGE);
  // Quitter is called first and removes Second before its turn, so Second is not called even in
  // this round. The next broadcast finds neither, and the log keeps its single entry.
  BroadcastNotification(NOTIFY_COLOR_CHANGE, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"quitter"}));
  BroadcastNotification(NOTIFY_COLOR_CHANGE, nullptr);
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
