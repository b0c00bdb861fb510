// Undo. Changes made between theHold.Begin() and theHold.Accept(label) form
// one undo step with that label. Objects that change while the hold is
// holding put a RestoreObj that can undo and redo their change.
#pragma once

#include "hostapi.h"

class HOST_API RestoreObj {
 public:
  // host only, any time its undo step is dropped; the host owns every record put to it
  virtual ~RestoreObj();
  // host -> plug-in, on undo (never while holding), or inside Cancel
  virtual void Restore() = 0;
  // host -> plug-in, on redo (never while holding)
  virtual void Redo() = 0;
};

class HOST_API Hold {
 public:
  // either side, while editing, around changes that make one undo step; holds nest
  void Begin();
  // either side, while editing, after Begin; the host copies `label`; the outermost one closes
  // the step
  void Accept(const char* label);
  // either side, while editing, after Begin; restores what was put since and drops it
  void Cancel();
  // Nonzero between Begin and Accept or Cancel.
  // either side, any time
  int Holding() const;
  // Takes ownership of `r`; deleted at once when not holding.
  // either side, any time; the host owns `r` from then on
  void Put(RestoreObj* r);

 private:
  int depth_ = 0;
};

extern HOST_API Hold theHold;
