// The stand-in host's undo stack behind theHold.
#pragma once

#include <string>

namespace hostsim {

// Undoes or redoes the latest step; false when there is none.
bool Undo();
bool Redo();
int UndoCount();
int RedoCount();
// Label of the step that Undo() would undo; empty when none.
std::string UndoLabel(int fromTop = 0);
void ClearUndo();

}  // namespace hostsim
