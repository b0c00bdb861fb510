// Headless panels: what the host shows while an object is edited, driven by
// tests and scene actions the way an animator drives the real one. One panel
// is open at a time (the host edits one object at a time).
#pragma once

#include <string>
#include <vector>

#include "hostsim/core/api.h"
#include "panel.h"

namespace hostsim {

struct DialogControl;

class HOSTSIM_CORE_API HeadlessPanel : public IParamMap2 {
 public:
  // The open panel, or null.
  static HeadlessPanel* Current();

  ParameterBlock* MapBlock() override;
  HWND GetHWnd() override;
  void SetControlText(ParamID id, const char* text, int tabIndex = 0) override;
  void Invalidate() override;

  // What an animator does. Each returns false when the control does not
  // exist or does not take that action; nothing changes then.
  // A push button: WM_COMMAND to the dialog procedure with the panel's time,
  // as one undo step labelled "Press" (or by the module's own hold inside).
  bool Press(int controlId);
  // A pick-node button: asks the validator, stores the node only when
  // accepted, then calls the set hook. Returns true when stored.
  bool Pick(int controlId, SceneNode* node);
  // A spinner or its edit box: clamps to the parameter's range.
  bool SetSpinner(int controlId, float value);
  bool SetCheck(int controlId, bool on);
  bool SetColor(int controlId, const Point3& colour);
  // The text a control shows (a pick button's label, an edit box's value).
  std::string ControlText(int controlId) const;
  bool HasControl(int controlId) const;
  // What a control is, for messages: "a pick button (parameter 0, \"leader\")", "a push
  // button", "a spinner (parameter 5, \"displayScale\")", ...; empty when there is none.
  std::string DescribeControl(int controlId) const;
  // The time the host passes to the dialog procedure.
  void SetTime(TimeValue t);
  TimeValue Time() const;
  // Times InvalidateUI redrew this panel.
  int invalidations = 0;
};

// Custom buttons the panels handed out, for tests.
struct ButtonState {
  int controlId = 0;
  int kind = -1;
  HIMAGELIST images = nullptr;
  int imageIndexes[4] = {0, 0, 0, 0};
  int width = 0, height = 0;
  bool tipOn = false;
  std::string tip;
  bool released = false;
};
HOSTSIM_CORE_API const ButtonState* ButtonOf(int controlId);

// Image lists, for tests.
HOSTSIM_CORE_API int ImageCount(HIMAGELIST list);
// Where LoadTARVFileIcon looks for icon files; defaults to the icons folder
// beside the host library's folder.
HOSTSIM_CORE_API void SetIconFolder(const std::string& folder);
HOSTSIM_CORE_API std::string IconFolder();

// InitCustomControls calls so far, and the resource library the last one named.
HOSTSIM_CORE_API int CustomControlsInitCount();
HOSTSIM_CORE_API HINSTANCE CustomControlsInstance();

}  // namespace hostsim
