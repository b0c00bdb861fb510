// theHold and the undo stack.
#include "undo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hostsim/core/undo_stack.h"

namespace {

// A change of one value, recorded as it would be by an object under the hold.
class ValueChange : public RestoreObj {
 public:
  ValueChange(int& value, int before, int after, std::vector<std::string>& log, int& alive)
      : value_(value), before_(before), after_(after), log_(log), alive_(alive) {
    ++alive_;
  }
  ~ValueChange() override { --alive_; }
  // Writes the value directly instead of going through Set, so undoing does not put a new record.
  void Restore() override {
    value_ = before_;
    log_.push_back("restore " + std::to_string(before_));
  }
  void Redo() override {
    value_ = after_;
    log_.push_back("redo " + std::to_string(after_));
  }

 private:
  int& value_;
  int before_, after_;
  std::vector<std::string>& log_;
  int& alive_;
};

class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override { hostsim::ClearUndo(); }
  // The records refer to the fixture's members, so they must be deleted while those still exist.
  // Clearing first also makes the count meaningful: a record still alive afterwards is owned by
  // nobody.
  void TearDown() override {
    hostsim::ClearUndo();
    EXPECT_EQ(alive, 0) << "records leaked";
  }
  // Sets value under the hold, as an object would.
  void Set(int v) {
    // The record is made before the assignment because it takes the current value as the one to
    // restore. The hold owns it from here, and may delete it within this call.
    theHold.Put(new ValueChange(value, value, v, log, alive));
    value = v;
  }
  int value = 0;
  int alive = 0;
  std::vector<std::string> log;
};

TEST_F(UndoTest, PutOutsideAHoldIsDroppedAtOnce) {
  EXPECT_FALSE(theHold.Holding());
  Set(1);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(hostsim::UndoCount(), 0);
}

TEST_F(UndoTest, NestedHoldsMakeOneStep) {
  theHold.Begin();
  Set(1);
  theHold.Begin();
  Set(2);
  theHold.Accept("inner");
  EXPECT_TRUE(theHold.Holding());
  // Accepting the inner hold only closes that level; the step appears when the outermost hold is
  // accepted.
  EXPECT_EQ(hostsim::UndoCount(), 0);
  Set(3);
  theHold.Accept("outer");
  EXPECT_FALSE(theHold.Holding());
  ASSERT_EQ(hostsim::UndoCount(), 1);
  EXPECT_EQ(hostsim::UndoLabel(), "inner");

  ASSERT_TRUE(hostsim::Undo());
  EXPECT_EQ(value, 0);
  // The records 0 to 1, 1 to 2 and 2 to 3 are restored last to first. In the order of recording,
  // the value would end at 2 instead of 0.
  EXPECT_EQ(log, (std::vector<std::string>{"restore 2", "restore 1", "restore 0"}));
  log.clear();
  ASSERT_TRUE(hostsim::Redo());
  EXPECT_EQ(value, 3);
  EXPECT_EQ(log, (std::vector<std::string>{"redo 1", "redo 2", "redo 3"}));
}

// The innermost hold that recorded something and gave a label names the
// step: a module's own hold inside a host action knows best what changed.
TEST_F(UndoTest, StepLabelComesFromTheInnermostHoldThatRecorded) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* label;
  };
  const Case cases[] = {
      {"outer only",
       [&] {
         theHold.Begin();
         Set(1);
         theHold.Accept("outer");
       },
       "outer"},
      {"inner recorded",
       [&] {
         theHold.Begin();
         theHold.Begin();
         Set(1);
         theHold.Accept("inner");
         theHold.Accept("outer");
       },
       "inner"},
      {"inner recorded nothing",
       [&] {
         theHold.Begin();
         Set(1);
         theHold.Begin();
         // The outer hold already has a record here, but this hold added none of its own, so its
         // label must not be used.
         theHold.Accept("inner");
         Set(2);
         theHold.Accept("outer");
       },
       "outer"},
      {"inner gave no label",
       [&] {
         theHold.Begin();
         theHold.Begin();
         Set(1);
         theHold.Accept(nullptr);
         theHold.Accept("outer");
       },
       "outer"},
      {"deepest wins over the middle",
       [&] {
         theHold.Begin();
         theHold.Begin();
         theHold.Begin();
         Set(1);
         theHold.Accept("deep");
         Set(2);
         // This hold recorded the change to 2 itself, yet the label from the deeper hold stays.
         theHold.Accept("middle");
         theHold.Accept("outer");
       },
       "deep"},
      {"first of two siblings",
       [&] {
         theHold.Begin();
         theHold.Begin();
         Set(1);
         theHold.Accept("first");
         theHold.Begin();
         Set(2);
         // Both siblings are equally deep, so the label taken first is kept.
         theHold.Accept("second");
         theHold.Accept("outer");
       },
       "first"},
      {"a cancelled step's label does not carry over",
       [&] {
         theHold.Begin();
         theHold.Begin();
         Set(1);
         theHold.Accept("inner");
         // Cancelling has to forget the label "inner" along with the record, or the next step
         // would be named after it.
         theHold.Cancel();
         theHold.Begin();
         Set(2);
         theHold.Accept("next");
       },
       "next"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's step, so the count of 1 below belongs to this case alone. The
    // value carries over, which does not matter because only labels are compared.
    hostsim::ClearUndo();
    c.run();
    EXPECT_FALSE(theHold.Holding());
    ASSERT_EQ(hostsim::UndoCount(), 1);
    EXPECT_EQ(hostsim::UndoLabel(), c.label);
  }
}

TEST_F(UndoTest, AcceptWithoutRecordsMakesNoStep) {
  theHold.Begin();
  theHold.Accept("nothing");
  EXPECT_EQ(hostsim::UndoCount(), 0);
  EXPECT_EQ(hostsim::UndoLabel(), "");
  // No hold is open, so this must not unbalance the nesting.
  theHold.Accept("unbalanced");  // ignored
  EXPECT_FALSE(theHold.Holding());
}

TEST_F(UndoTest, CancelRestoresAndDrops) {
  theHold.Begin();
  Set(5);
  theHold.Begin();
  Set(6);
  // One call ends both open holds. The records are restored newest first, taking the value from 6
  // to 5 and then to 0.
  theHold.Cancel();
  EXPECT_FALSE(theHold.Holding());
  EXPECT_EQ(value, 0);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(hostsim::UndoCount(), 0);
}

TEST_F(UndoTest, StepsUndoNewestFirstAndANewStepClearsRedo) {
  for (int v : {1, 2, 3}) {
    theHold.Begin();
    Set(v);
    // The label's text is a temporary that ends with this statement, so the labels read below
    // depend on Accept having copied it.
    theHold.Accept(("set " + std::to_string(v)).c_str());
  }
  EXPECT_EQ(hostsim::UndoLabel(0), "set 3");
  // Labels are numbered from the newest step, so 2 is the oldest of three and 3 is past the end.
  EXPECT_EQ(hostsim::UndoLabel(2), "set 1");
  EXPECT_EQ(hostsim::UndoLabel(3), "");
  ASSERT_TRUE(hostsim::Undo());
  ASSERT_TRUE(hostsim::Undo());
  EXPECT_EQ(value, 1);
  EXPECT_EQ(hostsim::RedoCount(), 2);
  // Undone steps keep their records, since a redo still needs them.
  EXPECT_EQ(alive, 3);

  theHold.Begin();
  Set(9);
  theHold.Accept("set 9");
  EXPECT_EQ(hostsim::RedoCount(), 0);
  // Three records, less the two that could have been redone, plus the new one.
  EXPECT_EQ(alive, 2) << "the redone steps' records are deleted";
  EXPECT_FALSE(hostsim::Redo());
  ASSERT_TRUE(hostsim::Undo());
  ASSERT_TRUE(hostsim::Undo());
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(hostsim::Undo());
}

TEST_F(UndoTest, NoUndoWhileHolding) {
  theHold.Begin();
  Set(1);
  theHold.Accept("one");
  theHold.Begin();
  EXPECT_FALSE(hostsim::Undo());
  // The empty hold adds no step, so the undo below still finds "one".
  theHold.Accept("empty");
  EXPECT_TRUE(hostsim::Undo());
}

}  // namespace
