// Private glue between the stand-in's parameter descriptions, blocks, class
// descriptors and panels (paramblock_desc.cpp, paramblock.cpp, classdesc.cpp,
// panel.cpp). Nothing outside those files includes this.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "classdesc.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/paramblock_host.h"
#include "hostsim/core/resource.h"

namespace hostsim {

// Limits and type tests shared by descriptions and blocks.
namespace param_types {

// Guards against lists that never close: a real description has a few dozen
// parameters with a handful of items each.
constexpr int kMaxParams = 1024;
constexpr int kMaxItemsPerParam = 64;
constexpr int kMaxParamId = 0x7fff;
// Largest table a block keeps; beyond it a table operation fails instead of
// exhausting memory.
constexpr int kMaxTableEntries = 1 << 22;

constexpr int kKnownBlockFlags = P_AUTO_UI | P_AUTO_CONSTRUCT;

inline ParamType BaseType(ParamType t) { return t & ~TYPE_TAB; }
inline bool IsTable(ParamType t) { return (t & TYPE_TAB) != 0; }

inline bool KnownBaseType(ParamType t) {
  switch (t) {
    case TYPE_FLOAT:
    case TYPE_INT:
    case TYPE_RGBA:
    case TYPE_POINT3:
    case TYPE_BOOL:
    case TYPE_STRING:
    case TYPE_INODE:
      return true;
    default:
      return false;
  }
}

inline bool KnownType(ParamType t) {
  return (t & ~(TYPE_TAB | 0xff)) == 0 && KnownBaseType(BaseType(t));
}

struct RawPoint3 {
  float x, y, z;
};
static_assert(sizeof(RawPoint3) == sizeof(Point3) && alignof(RawPoint3) == alignof(Point3));

inline bool IsPointType(ParamType base) { return base == TYPE_RGBA || base == TYPE_POINT3; }
inline bool IsIntType(ParamType base) { return base == TYPE_INT || base == TYPE_BOOL; }

inline std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

}  // namespace param_types

// A class descriptor that is going away forgets its descriptions, so that
// they do not unregister from it later.
void ForgetClassDesc(ParamBlockDesc2* pbd);
// A description is being destroyed: its blocks stop using it.
void DescriptionGone(ParamBlockDesc2* desc);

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
