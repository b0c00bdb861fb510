// Everything a plug-in may use of its host.
#pragma once

#include "agent.h"
#include "classdesc.h"
#include "classid.h"
#include "core.h"
#include "cstr.h"
#include "geom.h"
#include "hostapi.h"
#include "node.h"
#include "panel.h"
#include "paramblock.h"
#include "plugin.h"
#include "refs.h"
#include "tab.h"
#include "undo.h"
#include "viewport.h"
#include "win32.h"
