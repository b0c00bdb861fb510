// The stand-in host's undo stack behind theHold.
#pragma once

#include <string>
#include <vector>

#include "hostsim/core/api.h"

class ReferenceMaker;
class RestoreObj;
class ReferenceTarget;

namespace hostsim {

// Undoes or redoes the latest step; false when there is none.
HOSTSIM_CORE_API bool Undo();
HOSTSIM_CORE_API bool Redo();
HOSTSIM_CORE_API int UndoCount();
HOSTSIM_CORE_API int RedoCount();
// Label of the step that Undo() would undo; empty when none.
HOSTSIM_CORE_API std::string UndoLabel(int fromTop = 0);
// The records of the step that Undo() would undo, in the order they were put; empty when none.
HOSTSIM_CORE_API std::vector<const RestoreObj*> UndoRecords();
HOSTSIM_CORE_API void ClearUndo();

// Undo records that hold node pointers watch the nodes through these: the
// watcher becomes a dependent of the node and hears message 82 when the node
// is destroyed for good, and only then. A node deleted as an undo step is
// kept alive by its record and keeps its watchers, unaware.
HOSTSIM_CORE_API void WatchNodeForUndo(ReferenceMaker* watcher, ReferenceTarget* node);
HOSTSIM_CORE_API void UnwatchNodeForUndo(ReferenceMaker* watcher, ReferenceTarget* node);
HOSTSIM_CORE_API std::vector<ReferenceMaker*> UndoWatchersOf(const ReferenceTarget* node);

}  // namespace hostsim
