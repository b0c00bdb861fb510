// theHold and the undo stack behind it. Steps own their records; a record
// is deleted when its step is dropped (cancelled, cleared, or pushed off the
// redo stack by a new step).
#include "undo.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hostsim/core/undo_stack.h"
#include "refs.h"

namespace {

using Records = std::vector<std::unique_ptr<RestoreObj>>;

struct Step {
  std::string label;
  Records records;
};

struct UndoState {
  Records pending;  // records of the step being held
  // Per open hold, outermost first: how many records were pending at its Begin.
  std::vector<std::size_t> marks;
  // The label of the innermost hold that recorded something, and its depth.
  std::string label;
  int labelDepth = 0;
  std::vector<Step> undo, redo;
  // Undo records' watchers of each node.
  std::unordered_map<const ReferenceTarget*, std::vector<ReferenceMaker*>> watchers;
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

void Hold::Begin() {
  ++depth_;
  State().marks.push_back(State().pending.size());
}

void Hold::Accept(const char* label) {
  if (depth_ == 0) return;
  UndoState& s = State();
  const std::size_t mark = s.marks.empty() ? 0 : s.marks.back();
  if (!s.marks.empty()) s.marks.pop_back();
  // A hold opened inside another (a module's own, inside a panel action) knows
  // best what the change was: the innermost one that recorded something names
  // the step.
  if (label && *label && s.pending.size() > mark && depth_ > s.labelDepth) {
    s.label = label;
    s.labelDepth = depth_;
  }
  // Only the outermost Accept closes the step.
  if (--depth_ > 0) return;
  std::string stepLabel = std::move(s.label);
  s.label.clear();
  s.labelDepth = 0;
  if (s.pending.empty()) return;
  Step step{std::move(stepLabel), std::move(s.pending)};
  s.pending.clear();
  s.redo.clear();
  s.undo.push_back(std::move(step));
}

void Hold::Cancel() {
  if (depth_ == 0) return;
  depth_ = 0;
  UndoState& s = State();
  s.marks.clear();
  s.label.clear();
  s.labelDepth = 0;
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

std::vector<const RestoreObj*> UndoRecords() {
  std::vector<const RestoreObj*> out;
  const auto& undo = State().undo;
  if (undo.empty()) return out;
  for (const auto& r : undo.back().records) out.push_back(r.get());
  return out;
}

void WatchNodeForUndo(ReferenceMaker* watcher, ReferenceTarget* node) {
  if (!watcher || !node) return;
  std::vector<ReferenceMaker*>& list = State().watchers[node];
  if (std::find(list.begin(), list.end(), watcher) == list.end()) list.push_back(watcher);
  node->AddDependent(watcher);
}

void UnwatchNodeForUndo(ReferenceMaker* watcher, ReferenceTarget* node) {
  auto& all = State().watchers;
  auto it = all.find(node);
  if (it == all.end()) return;
  std::vector<ReferenceMaker*>& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), watcher), list.end());
  if (list.empty()) all.erase(it);
  node->RemoveDependent(watcher);
}

std::vector<ReferenceMaker*> UndoWatchersOf(const ReferenceTarget* node) {
  auto& all = State().watchers;
  auto it = all.find(node);
  return it == all.end() ? std::vector<ReferenceMaker*>{} : it->second;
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
