// Panels and custom controls. While an object is edited the host shows a
// panel built from a dialog template and binds its controls to parameters;
// the module's dialog procedure gets the panel's messages. Everything here is
// called on the host's thread while a panel is open.
#pragma once

#include "geom.h"
#include "paramblock.h"
#include "win32.h"

class HOST_API IParamMap2 {
 public:
  // host only, as editing ends; the host owns every map
  virtual ~IParamMap2();
  // plug-in -> host, while editing; the block the panel shows, the edited object's reference
  virtual ParameterBlock* MapBlock() = 0;
  // plug-in -> host, while editing; the host owns the window, valid until the panel closes
  virtual HWND GetHWnd() = 0;
  // Sets the text of the control bound to parameter `id`.
  // plug-in -> host, while editing; the host copies `text`
  virtual void SetControlText(ParamID id, const char* text, int tabIndex = 0) = 0;
  // Redraws every bound control from the block.
  // plug-in -> host, while editing (InvalidateUI calls it too)
  virtual void Invalidate() = 0;
};

// The module's code behind a panel. DlgProc gets WM_INITDIALOG when the panel
// opens, WM_COMMAND for button presses, WM_DESTROY as it closes.
class HOST_API ParamMap2UserDlgProc {
 public:
  // plug-in -> host, at deletion of the module's procedure (in DeleteThis, or at unload)
  virtual ~ParamMap2UserDlgProc();
  // host -> plug-in, while editing: WM_INITDIALOG as the panel opens, WM_COMMAND on a press,
  // WM_DESTROY as it closes; the host owns `map` and `hWnd`, valid for the call
  virtual INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                          LPARAM lParam) = 0;
  // Called when the host no longer needs the procedure.
  // host -> plug-in, as editing ends, after WM_DESTROY; the module frees it or keeps a static one
  virtual void DeleteThis() = 0;
};

constexpr int CBT_PUSH = 0;
constexpr int CBT_CHECK = 1;

class HOST_API ICustButton {
 public:
  // host only, inside ReleaseICustButton
  virtual ~ICustButton();
  // plug-in -> host, while editing; CBT_PUSH or CBT_CHECK
  virtual void SetButtonKind(int kind) = 0;
  // plug-in -> host, while editing; the module keeps owning `list`, which must outlive the panel
  // [Units: width, height in pixels]
  virtual void SetButtonImages(HIMAGELIST list, int inEnabled, int outEnabled, int inDisabled,
                               int outDisabled, int width, int height) = 0;
  // plug-in -> host, while editing; the host copies `tip`
  virtual void SetButtonTip(BOOL on, const char* tip) = 0;
};

// The custom button behind a dialog control; release it with ReleaseICustButton.
// plug-in -> host, while editing; the caller owns the button until it releases it; null when
// `control` has none
HOST_API ICustButton* GetICustButton(HWND control);
// plug-in -> host, while editing, at the latest as the panel closes (WM_DESTROY); ends `button`
HOST_API void ReleaseICustButton(ICustButton* button);
// Makes the host's custom controls known for a resource library.
// plug-in -> host, at load, from DllMain; the module keeps owning `resources`
HOST_API BOOL InitCustomControls(HINSTANCE resources);
// Loads the host's icon file `name` into `list`; a missing file leaves the
// list as it was and reports nothing. Returns TRUE when loaded.
// plug-in -> host, any time (while editing, from a notification); the caller owns `list`; the
// host reads `name` for the call
HOST_API BOOL LoadTARVFileIcon(const char* name, HIMAGELIST list, DWORD reserved, int variant);
