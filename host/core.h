// The host's core interface and its select-by-name dialog.
#pragma once

#include "geom.h"
#include "node.h"
#include "tab.h"
#include "win32.h"

// Questions the select-by-name dialog asks, in this order of the table.
class HOST_API HitByNameDlgCallback {
 public:
  // plug-in -> host, at deletion of the module's callback (a static one's: at unload)
  virtual ~HitByNameDlgCallback();
  // host -> plug-in, inside PickByNameDialog, as the dialog opens; the host copies the text
  virtual const char* DialogTitle() = 0;
  // host -> plug-in, inside PickByNameDialog, as the dialog opens; the host copies the text
  virtual const char* ConfirmText() = 0;
  // host -> plug-in, inside PickByNameDialog
  virtual BOOL SingleSelection() = 0;
  // host -> plug-in, inside PickByNameDialog, as the dialog opens
  virtual BOOL UseFilter() = 0;
  // Nonzero when `node` is offered.
  // host -> plug-in, inside PickByNameDialog, once per node of the scene; the scene owns `node`
  virtual int Filter(SceneNode* node) = 0;
  // host -> plug-in, inside PickByNameDialog, on confirmation
  virtual BOOL UseChosenHandler() = 0;
  // The nodes chosen, in the dialog's order, on confirmation.
  // host -> plug-in, inside PickByNameDialog; the host owns `nodes`, valid for the call: copy them
  virtual void Chosen(Tab<SceneNode*>& nodes) = 0;
  // host -> plug-in, inside PickByNameDialog, as the dialog opens
  virtual BOOL UseMarking() = 0;
  // Nonzero when `node` starts marked.
  // host -> plug-in, inside PickByNameDialog, once per node offered; the scene owns `node`
  virtual BOOL Marked(SceneNode* node) = 0;
  // host -> plug-in, inside PickByNameDialog, as the dialog opens
  virtual BOOL ShowHidden() = 0;
};

class HOST_API Interface {
 public:
  // host only, never called: the interface lives as long as the process
  virtual ~Interface();
  // Nonzero on confirmation (the callback got the chosen nodes), 0 on cancel.
  // plug-in -> host, while editing; `callback` stays the caller's and is called before this
  // returns
  virtual int PickByNameDialog(HitByNameDlgCallback* callback) = 0;
  // plug-in -> host, any time; the host's present time [Units: ticks]
  virtual TimeValue GetTime() = 0;
};

// plug-in -> host, any time; the host owns the interface, for the life of the process
HOST_API Interface* GetCOREInterface();
