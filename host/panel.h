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
  virtual ~IParamMap2();
  virtual ParameterBlock* MapBlock() = 0;
  virtual HWND GetHWnd() = 0;
  // Sets the text of the control bound to parameter `id`.
  virtual void SetControlText(ParamID id, const char* text, int tabIndex = 0) = 0;
  // Redraws every bound control from the block.
  virtual void Invalidate() = 0;
};

// The module's code behind a panel. DlgProc gets WM_INITDIALOG when the panel
// opens, WM_COMMAND for button presses, WM_DESTROY as it closes.
class HOST_API ParamMap2UserDlgProc {
 public:
  virtual ~ParamMap2UserDlgProc();
  virtual INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                          LPARAM lParam) = 0;
  // Called when the host no longer needs the procedure.
  virtual void DeleteThis() = 0;
};

constexpr int CBT_PUSH = 0;
constexpr int CBT_CHECK = 1;

class HOST_API ICustButton {
 public:
  virtual ~ICustButton();
  virtual void SetButtonKind(int kind) = 0;
  virtual void SetButtonImages(HIMAGELIST list, int inEnabled, int outEnabled, int inDisabled,
                               int outDisabled, int width, int height) = 0;
  virtual void SetButtonTip(BOOL on, const char* tip) = 0;
};

// The custom button behind a dialog control; release it with ReleaseICustButton.
HOST_API ICustButton* GetICustButton(HWND control);
HOST_API void ReleaseICustButton(ICustButton* button);
// Makes the host's custom controls known for a resource library.
HOST_API BOOL InitCustomControls(HINSTANCE resources);
// Loads the host's icon file `name` into `list`; a missing file leaves the
// list as it was and reports nothing. Returns TRUE when loaded.
HOST_API BOOL LoadTARVFileIcon(const char* name, HIMAGELIST list, DWORD reserved, int variant);
