// Private glue between the stand-in's parameter descriptions, blocks, class
// descriptors and panels (paramblock.cpp, classdesc.cpp, panel.cpp). Nothing
// outside those three files includes this.
#pragma once

#include "host/classdesc.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/paramblock_host.h"
#include "hostsim/core/resource.h"

namespace hostsim {

// A class descriptor that is going away forgets its descriptions, so that
// they do not unregister from it later.
void ForgetClassDesc(ParamBlockDesc2* pbd);

// Builds the panel of `block` from `dialog`: binds every parameter that has
// a control to it by ID (reporting controls the dialog lacks), sets the panel
// on the block and shows the block's values and the automatic labels.
HeadlessPanel* OpenPanel(ParamBlockDesc2* desc, HostParamBlock* block, const DialogTemplate& dialog,
                         TimeValue t);
// Unbinds and deletes a panel made by OpenPanel; sends nothing.
void ClosePanel(HeadlessPanel* panel);
// The description and block of a panel made by OpenPanel, null otherwise.
ParamBlockDesc2* PanelDesc(IParamMap2* map);
HostParamBlock* PanelBlock(IParamMap2* map);
// The block of a panel was deleted while the panel was open.
void PanelBlockGone(HeadlessPanel* panel);

}  // namespace hostsim
