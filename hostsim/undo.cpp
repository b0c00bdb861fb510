// theHold and the undo stack behind it. Steps own their records; a record
// is deleted when its step is dropped (cancelled, cleared, or pushed off the
// redo stack by a new step).
#include "host/undo.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostsim/undo_stack.h"

namespace {

using Records = std::vector<std::unique_ptr<RestoreObj>>;

struct Step {
  std::string label;
  Records records;
};

struct UndoState {
  Records pending;  // records of the step being held
  std::vector<Step> undo, redo;
};

// Never destroyed: records may belong to objects that are gone at exit.
UndoState& State() {
  static auto* state = new UndoState;
  return *state;
}

void RestoreAll(Records& records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) (*it)->Restore();
}

}  // namespace

Hold theHold;

RestoreObj::~RestoreObj() = default;

void Hold::Begin() { ++depth_; }

void Hold::Accept(const char* label) {
  if (depth_ == 0) return;
  // Only the outermost Accept closes the step.
  if (--depth_ > 0) return;
  UndoState& s = State();
  if (s.pending.empty()) return;
  Step step{label ? label : "", std::move(s.pending)};
  s.pending.clear();
  s.redo.clear();
  s.undo.push_back(std::move(step));
}

void Hold::Cancel() {
  if (depth_ == 0) return;
  depth_ = 0;
  UndoState& s = State();
  Records records = std::move(s.pending);
  s.pending.clear();
  RestoreAll(records);
}

int Hold::Holding() const { return depth_ > 0 ? 1 : 0; }

void Hold::Put(RestoreObj* r) {
  if (!r) return;
  if (depth_ > 0) {
    State().pending.emplace_back(r);
  } else {
    delete r;
  }
}

namespace hostsim {

bool Undo() {
  UndoState& s = State();
  // Restoring while a step is being held would mix the two.
  if (theHold.Holding() || s.undo.empty()) return false;
  Step step = std::move(s.undo.back());
  s.undo.pop_back();
  RestoreAll(step.records);
  s.redo.push_back(std::move(step));
  return true;
}

bool Redo() {
  UndoState& s = State();
  if (theHold.Holding() || s.redo.empty()) return false;
  Step step = std::move(s.redo.back());
  s.redo.pop_back();
  for (auto& r : step.records) r->Redo();
  s.undo.push_back(std::move(step));
  return true;
}

int UndoCount() { return static_cast<int>(State().undo.size()); }

int RedoCount() { return static_cast<int>(State().redo.size()); }

std::string UndoLabel(int fromTop) {
  const auto& undo = State().undo;
  if (fromTop < 0 || fromTop >= static_cast<int>(undo.size())) return "";
  return undo[undo.size() - 1 - static_cast<std::size_t>(fromTop)].label;
}

void ClearUndo() {
  // An open hold is ended without restoring: its records are dropped too.
  while (theHold.Holding()) theHold.Accept("");
  UndoState& s = State();
  s.pending.clear();
  s.undo.clear();
  s.redo.clear();
}

}  // namespace hostsim
