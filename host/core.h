// The host's core interface and its select-by-name dialog.
#pragma once

#include "geom.h"
#include "node.h"
#include "tab.h"
#include "win32.h"

// Questions the select-by-name dialog asks, in this order of the table.
class HOST_API HitByNameDlgCallback {
 public:
  virtual ~HitByNameDlgCallback();
  virtual const char* DialogTitle() = 0;
  virtual const char* ConfirmText() = 0;
  virtual BOOL SingleSelection() = 0;
  virtual BOOL UseFilter() = 0;
  // Nonzero when `node` is offered.
  virtual int Filter(SceneNode* node) = 0;
  virtual BOOL UseChosenHandler() = 0;
  // The nodes chosen, in the dialog's order, on confirmation.
  virtual void Chosen(Tab<SceneNode*>& nodes) = 0;
  virtual BOOL UseMarking() = 0;
  // Nonzero when `node` starts marked.
  virtual BOOL Marked(SceneNode* node) = 0;
  virtual BOOL ShowHidden() = 0;
};

class HOST_API Interface {
 public:
  virtual ~Interface();
  // Nonzero on confirmation (the callback got the chosen nodes), 0 on cancel.
  virtual int PickByNameDialog(HitByNameDlgCallback* callback) = 0;
  virtual TimeValue GetTime() = 0;
};

HOST_API Interface* GetCOREInterface();
