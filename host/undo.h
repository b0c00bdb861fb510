// Undo. Changes made between theHold.Begin() and theHold.Accept(label) form
// one undo step with that label. Objects that change while the hold is
// holding put a RestoreObj that can undo and redo their change.
#pragma once

#include "hostapi.h"

class HOST_API RestoreObj {
 public:
  virtual ~RestoreObj();
  virtual void Restore() = 0;
  virtual void Redo() = 0;
};

class HOST_API Hold {
 public:
  void Begin();
  void Accept(const char* label);
  void Cancel();
  // Nonzero between Begin and Accept or Cancel.
  int Holding() const;
  // Takes ownership of `r`; deleted at once when not holding.
  void Put(RestoreObj* r);

 private:
  int depth_ = 0;
};

extern HOST_API Hold theHold;
