// Everything a plug-in may use of its host.
//
// Every operation in these headers carries one line that says who calls it,
// when, and who owns what passes, in these words:
//
//   Who calls
//     host -> plug-in   the host (its agent simulation included) calls into a
//                       plug-in's object; the plug-in's override answers, or
//                       the host's default where it keeps that
//     plug-in -> host   the plug-in calls; the host implements it
//     either side       the host and plug-ins both call it
//     host only         the host's own bookkeeping; a plug-in never calls it
//   When
//     at load           while the host loads the module: its static objects,
//                       DllMain and the four exports; "at unload" likewise
//     at creation       while an object is made (CreateInstance, Duplicate);
//                       "at deletion" while one is destroyed
//     while editing     between BeginEditParams and EndEditParams: a panel is
//                       open and the animator acts on it; "as editing starts"
//                       and "as editing ends" are its two edges
//     during a step     inside one step of the agent simulation; "as a run
//                       starts" before the first step of a run
//     on undo, on redo  while the host undoes or redoes a step
//     at save/load      while the host saves or loads a scene
//     inside X          only while the call X is under way
//     any time          whenever the host runs plug-in code
//
// A line that heads a paragraph of declarations holds for each of them; one
// marked "(every member)" holds for every member of its class that has no
// line of its own. Every call comes on the host's thread, one at a time. A
// pointer passed in is borrowed for the call and a pointer returned stays its
// owner's, unless the line says otherwise. [Units: ...] and [Limit: ...] give
// a value's unit and bounds; times are ticks, speeds world units per frame.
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
