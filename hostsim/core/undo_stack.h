// The stand-in host's undo stack behind theHold.
#pragma once

#include <string>
#include <vector>

class ReferenceMaker;
class RestoreObj;
class ReferenceTarget;

namespace hostsim {

// Undoes or redoes the latest step; false when there is none.
bool Undo();
bool Redo();
int UndoCount();
int RedoCount();
// Label of the step that Undo() would undo; empty when none.
std::string UndoLabel(int fromTop = 0);
// The records of the step that Undo() would undo, in the order they were put; empty when none.
std::vector<const RestoreObj*> UndoRecords();
void ClearUndo();

// Undo records that hold node pointers watch the nodes through these: the
// watcher becomes a dependent of the node and hears message 82 when the node
// is destroyed for good, and only then. A node deleted as an undo step is
// kept alive by its record and keeps its watchers, unaware.
void WatchNodeForUndo(ReferenceMaker* watcher, ReferenceTarget* node);
void UnwatchNodeForUndo(ReferenceMaker* watcher, ReferenceTarget* node);
std::vector<ReferenceMaker*> UndoWatchersOf(const ReferenceTarget* node);

}  // namespace hostsim
