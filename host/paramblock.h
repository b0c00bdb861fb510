// Parameter blocks: a class's parameter description (ParamBlockDesc2, built
// once per module from a tagged argument list) and the per-object block that
// the host makes from it (ParameterBlock). The block owns its values, refers
// to the nodes in its node parameters, tells its owner of every change
// (message 80) and of nodes deleted from its node tables (message 562), and
// is saved and loaded with the scene by the host.
#pragma once

#include "geom.h"
#include "node.h"
#include "refs.h"
#include "win32.h"

class ClassDesc2;
class IParamMap2;
class ParamMap2UserDlgProc;
struct ParamBlockDescState;

using ParamID = short;
using ParamBlockID = short;
using ParamType = int;

// Parameter types.
constexpr ParamType TYPE_FLOAT = 0;
constexpr ParamType TYPE_INT = 1;
constexpr ParamType TYPE_RGBA = 2;  // a colour, red, green, blue
constexpr ParamType TYPE_POINT3 = 3;
constexpr ParamType TYPE_BOOL = 4;
constexpr ParamType TYPE_STRING = 8;
constexpr ParamType TYPE_INODE = 17;
constexpr ParamType TYPE_TAB = 0x800;  // a table of the type in the low bits
constexpr ParamType TYPE_INODE_TAB = TYPE_INODE | TYPE_TAB;
constexpr ParamType TYPE_POINT3_TAB = TYPE_POINT3 | TYPE_TAB;

// Parameter flags.
constexpr int P_ANIMATABLE = 0x1;         // a float that may hold keys over time
constexpr int P_RESET_DEFAULT = 0x20;     // reset to its default on a new block
constexpr int P_VARIABLE_SIZE = 0x1000;   // a table that grows and shrinks
constexpr int P_NO_AUTO_LABELS = 0x2000;  // the owner writes its pick button's label

// Block flags.
constexpr int P_AUTO_UI =
    0x2;  // the host builds the panel; the header names dialog, title, masks, procedure
constexpr int P_AUTO_CONSTRUCT =
    0x4;  // the host builds the block; the header names its reference number

// Tags of the parameter list; each is followed by its items.
constexpr DWORD p_default = 0xC0000000;    // the default value
constexpr DWORD p_range = 0xC0000002;      // lower, upper bound
constexpr DWORD p_ui = 0xC0000003;         // control kind, then its control IDs
constexpr DWORD p_validator = 0xC0000004;  // a ParamValidator*
constexpr DWORD p_accessor = 0xC0000005;   // a ParamSetHook*
constexpr DWORD p_prompt = 0xC000000F;     // a string ID
constexpr DWORD p_end = 0xC0000400;        // ends a parameter; a second one ends the list

// Control kinds for p_ui.
constexpr int TYPE_SPINNER = 0;         // edit type, edit box ID, spinner ID, step (double)
constexpr int TYPE_SINGLECHECKBOX = 2;  // control ID
constexpr int TYPE_COLORSWATCH = 4;     // control ID
constexpr int TYPE_PICKNODEBUTTON = 7;  // control ID

// Spinner edit types.
constexpr int EDITTYPE_FLOAT = 1;
constexpr int EDITTYPE_UNIVERSE = 4;

// A value on its way into a parameter.
struct PB2Value {
  union {
    float f;
    int i;
    Point3* p;
    SceneNode* node;
    const char* s;
  };
};

// Asked before a value picked in the panel is stored; FALSE refuses it.
class HOST_API ParamValidator {
 public:
  // plug-in -> host, at deletion of the module's validator (a static one's: at unload)
  virtual ~ParamValidator();
  // host -> plug-in, while editing, before a picked value is stored; the host owns `v`
  virtual BOOL Validate(PB2Value& v) = 0;
};

// Told after a value set through the panel was stored.
class HOST_API ParamSetHook {
 public:
  // plug-in -> host, at deletion of the module's hook (a static one's: at unload)
  virtual ~ParamSetHook();
  // host -> plug-in, while editing, right after the value was stored; the host owns `v`;
  // `owner` is the block's owner
  virtual void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) = 0;
};

// The description of one parameter, as the host parsed it.
struct ParamDef {
  ParamID id = -1;
  const char* internalName = nullptr;
  ParamType type = TYPE_FLOAT;
  int tableSize = 0;  // a table's entries in a new block [Limit: >= 0]
  int flags = 0;
  int localName = 0;
  bool hasDefault = false;
  float defFloat = 0.0f;
  int defInt = 0;
  Point3 defPoint;
  const char* defString = nullptr;
  bool hasRange = false;
  float rangeLow = 0.0f, rangeHigh = 0.0f;  // [Limit: rangeLow <= rangeHigh] writes are clamped
  bool hasControl = false;
  int controlKind = -1;
  int editType = 0;
  int controlIds[2] = {0, 0};  // the control; for a spinner its edit box and spinner
  float spinnerStep = 0.0f;    // [Units: the parameter's, per spinner step]
  ParamValidator* validator = nullptr;
  ParamSetHook* setHook = nullptr;
  int prompt = 0;
};

// One class's parameter layout. Built as a module-level static object from
// the tagged list; registers itself with its class descriptor. A list with an
// unknown tag or type is reported through the host's message sink and the
// description is refused (Valid() is false, and it is not registered).
class HOST_API ParamBlockDesc2 {
 public:
  // Header: block ID, internal name, local name string, class descriptor,
  // block flags; then with P_AUTO_CONSTRUCT the reference number; with
  // P_AUTO_UI the dialog template, title string, flag mask, roll-up flags
  // and dialog procedure. Then the parameters, each ended by p_end, and a
  // closing p_end. Floats travel as doubles, a colour or point as a Point3.
  // plug-in -> host, at load, as a module-level static object built after `cd`; the host
  // copies the texts; `cd` and the objects the list names stay the module's and outlive it
  ParamBlockDesc2(ParamBlockID id, const char* internalName, int localName, ClassDesc2* cd,
                  int flags, ...);
  // plug-in -> host, at unload, before the descriptor's destruction
  ~ParamBlockDesc2();
  ParamBlockDesc2(const ParamBlockDesc2&) = delete;
  ParamBlockDesc2& operator=(const ParamBlockDesc2&) = delete;

  // either side, any time
  bool Valid() const;
  // either side, any time
  ParamBlockID ID() const;
  // either side, any time; the description owns the text
  const char* InternalName() const;
  // either side, any time; P_AUTO_UI, P_AUTO_CONSTRUCT
  int Flags() const;
  // either side, any time; the module owns the descriptor
  ClassDesc2* ClassDescriptor() const;
  // either side, any time; the owner's reference slot of the block
  int RefNumber() const;
  // either side, any time; a dialog of the class's resource library
  int DialogTemplate() const;
  // either side, any time; a string of the class's resource library
  int TitleString() const;
  // either side, any time; the module owns the procedure (null: the host alone runs the panel)
  ParamMap2UserDlgProc* DialogProc() const;
  // either side, at load or while editing (SetUserDlgProc); the module keeps owning `proc`
  void SetDialogProc(ParamMap2UserDlgProc* proc);
  // either side, any time; parameters in the list
  int Count() const;
  // Definition by position in the list, or by ID (null when absent).
  // either side, any time; the description owns the definition, for its life
  const ParamDef* ParamAt(int index) const;
  // either side, any time; the description owns the definition, for its life
  const ParamDef* ParamByID(ParamID id) const;
  // Position of ID in the list, -1 when absent; constant time.
  // either side, any time
  int IndexOf(ParamID id) const;

 private:
  ParamBlockDescState* state_ = nullptr;
};

// The per-object block. All reads are constant time and allocate nothing;
// a read outside a table, of an unknown ID or of the wrong type returns
// FALSE and leaves the output untouched. Every write notifies the owner
// (message 80) and, while theHold is holding, records an undo step.
class HOST_API ParameterBlock : public ReferenceTarget {
 public:
  // either side, any time
  SClass_ID SuperClassIdentifier() override;

  // plug-in -> host, any time (per agent during a step); the caller owns `v` and `valid`
  virtual BOOL ReadValue(ParamID id, TimeValue t, float& v, Interval& valid, int tabIndex = 0) = 0;
  // plug-in -> host, any time (per agent during a step); the caller owns `v` and `valid`
  virtual BOOL ReadValue(ParamID id, TimeValue t, int& v, Interval& valid, int tabIndex = 0) = 0;
  // plug-in -> host, any time (per agent during a step); the caller owns `v` and `valid`
  virtual BOOL ReadValue(ParamID id, TimeValue t, Point3& v, Interval& valid, int tabIndex = 0) = 0;
  // plug-in -> host, any time; the block owns the text, valid until that parameter changes
  virtual BOOL ReadValue(ParamID id, TimeValue t, const char*& v, Interval& valid,
                         int tabIndex = 0) = 0;
  // plug-in -> host, any time (per agent during a step); the scene owns the node, null for none
  virtual BOOL ReadValue(ParamID id, TimeValue t, SceneNode*& v, Interval& valid,
                         int tabIndex = 0) = 0;
  // Direct reads; 0 or null when the read fails.
  // plug-in -> host, any time (per agent during a step)
  virtual float ReadFloat(ParamID id, TimeValue t = 0, int tabIndex = 0) = 0;
  // plug-in -> host, any time
  virtual int ReadInt(ParamID id, TimeValue t = 0, int tabIndex = 0) = 0;
  // plug-in -> host, any time; the scene owns the node, null for none
  virtual SceneNode* ReadNode(ParamID id, TimeValue t = 0, int tabIndex = 0) = 0;

  // plug-in -> host, any time (mostly while editing); clamped to the parameter's range
  virtual BOOL WriteValue(ParamID id, TimeValue t, float v, int tabIndex = 0) = 0;
  // plug-in -> host, any time (mostly while editing)
  virtual BOOL WriteValue(ParamID id, TimeValue t, int v, int tabIndex = 0) = 0;
  // plug-in -> host, any time (mostly while editing); the block copies `v`
  virtual BOOL WriteValue(ParamID id, TimeValue t, const Point3& v, int tabIndex = 0) = 0;
  // plug-in -> host, any time (the name at creation); the block copies the text
  virtual BOOL WriteValue(ParamID id, TimeValue t, const char* v, int tabIndex = 0) = 0;
  // plug-in -> host, any time (mostly while editing); the block refers to `v`, the scene owns it
  virtual BOOL WriteValue(ParamID id, TimeValue t, SceneNode* v, int tabIndex = 0) = 0;

  // Tables.
  // plug-in -> host, any time (per agent during a step); 0 for a parameter that is no table
  virtual int TableCount(ParamID id) = 0;
  // plug-in -> host, any time (at creation, while editing)
  virtual BOOL ClearTable(ParamID id) = 0;
  // plug-in -> host, any time; -1 refused [Limit: n >= 0]
  virtual int SetTableCount(ParamID id, int n) = 0;
  // plug-in -> host, any time (while editing, inside RefChanged); the range is clipped to the table
  virtual BOOL DeleteEntries(ParamID id, int start, int num) = 0;
  // plug-in -> host, any time; only room, the count is unchanged
  virtual void ReserveEntries(ParamID id, int n) = 0;
  // plug-in -> host, any time (while editing); the block copies the `num` pointers and refers to
  // the nodes; `values` (null: empty entries) stays the caller's [Limit: num >= 0]
  virtual int AppendEntries(ParamID id, int num, SceneNode** values, int reserve = 10) = 0;
  // plug-in -> host, any time (while editing); the block copies `num` points from `values`
  // (null: default entries) [Limit: num >= 0]
  virtual int AppendEntries(ParamID id, int num, Point3* values, int reserve = 10) = 0;

  // either side, any time
  virtual ParamBlockID BlockID() = 0;
  // plug-in -> host, inside RefChanged for messages 80 and 562: the parameter they are about
  virtual ParamID LastChangedParam() = 0;
  // either side, any time; the maker the block belongs to, which the caller does not own
  virtual ReferenceMaker* BlockOwner() = 0;
  // The panel's map while the block's panel is open, else null.
  // plug-in -> host, any time; the host owns the map, valid until the panel closes
  virtual IParamMap2* PanelMap(int i = 0) = 0;
  // plug-in -> host, at creation (from Duplicate); a new block that nothing refers to yet: the
  // caller stores it as a reference (ReplaceReference), which then keeps it
  virtual ParameterBlock* CloneBlock(RemapDir& remap) = 0;
  // either side, any time; the module owns the description
  virtual ParamBlockDesc2* BlockDesc() = 0;
};
