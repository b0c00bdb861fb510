// Parameter descriptions: parsed from the module's tagged argument list,
// checked, and offered to the class descriptor.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "classdesc.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/paramblock_host.h"
#include "params_internal.h"

using namespace hostsim::param_types;

// Turns the variable argument list given to a ParamBlockDesc2 constructor into checked ParamDef
// records that can be looked up by position or by ID. The constructor stores the fixed arguments,
// then ParseList reads the block's leading values and each parameter's header, handing the same
// va_list to ParseItems for the tagged items. The first error is reported and refuses the whole
// description; a good one is added to its class descriptor, if it has one. A global map from
// description to state lets ForgetClassDesc cut the link to a class descriptor, after which the
// destructor no longer calls it.
ParamValidator::~ParamValidator() = default;
ParamSetHook::~ParamSetHook() = default;

// Private state of one description, created by its constructor and deleted by its destructor. The
// vectors params, names and defaultTexts run in parallel: entry i of each belongs to the same
// parameter.
struct ParamBlockDescState {
  bool valid = false;
  // True while the class descriptor lists this description, so the destructor knows whether there
  // is anything to remove.
  bool registered = false;
  ParamBlockID id = 0;
  std::string internalName;
  int localName = 0;
  ClassDesc2* cd = nullptr;
  int flags = 0;
  // Stays 0 unless the flags contain P_AUTO_CONSTRUCT. The five dialog fields below likewise keep
  // their defaults without P_AUTO_UI.
  int refNumber = 0;
  int dialogTemplate = 0;
  int title = 0;
  int flagMask = 0;
  int rollupFlags = 0;
  ParamMap2UserDlgProc* proc = nullptr;
  std::vector<ParamDef> params;
  // Own copies of the texts the list passed; ParamDef points into them.
  std::vector<std::string> names;
  std::vector<std::string> defaultTexts;
  // Position in `params` by ID, -1 where no parameter has that ID.
  std::vector<short> indexById;
};

namespace {

// A negative paramId means the fault concerns the block as a whole, and the parameter part is left
// out of the message.
void ReportDesc(const ParamBlockDescState& st, int paramId, const std::string& what) {
  std::string text = "Parameter description \"" + st.internalName + "\"";
  if (paramId >= 0) text += ", parameter " + std::to_string(paramId);
  text += ": " + what + "; the description is refused.";
  hostsim::PostHostMessage(text, "Parameter block");
}

const char* TypeName(ParamType base) {
  switch (base) {
    case TYPE_FLOAT:
      return "float";
    case TYPE_INT:
      return "int";
    case TYPE_RGBA:
      return "colour";
    case TYPE_POINT3:
      return "point";
    case TYPE_BOOL:
      return "bool";
    case TYPE_STRING:
      return "string";
    case TYPE_INODE:
      return "node";
    default:
      return "unknown";
  }
}

// Decides whether a control can edit a base type. For a table parameter the caller has already
// reduced the type to that of one entry.
bool ControlFits(int kind, ParamType base) {
  switch (kind) {
    case TYPE_SPINNER:
      return base == TYPE_FLOAT || base == TYPE_INT;
    case TYPE_SINGLECHECKBOX:
      return IsIntType(base);
    case TYPE_COLORSWATCH:
      return IsPointType(base);
    case TYPE_PICKNODEBUTTON:
      return base == TYPE_INODE;
    default:
      return false;
  }
}

// Reads one parameter's tagged items up to its p_end. Stops at the first
// item it cannot make sense of, so nothing past it is read.
bool ParseItems(ParamBlockDescState& st, ParamDef& d, std::string& defText, va_list& ap) {
  // The base type decides how the values after p_default and p_range are read. A wrong choice here
  // would shift every later read from the list.
  const ParamType base = BaseType(d.type);
  for (int n = 0;; ++n) {
    const DWORD tag = static_cast<DWORD>(va_arg(ap, int));
    // The end tag is tested before the count, so a parameter with exactly kMaxItemsPerParam items
    // is still accepted. The limit stops a list that lacks its end tag from being read on and on.
    if (tag == p_end) return true;
    if (n >= kMaxItemsPerParam) {
      ReportDesc(
          st, d.id,
          "more than " + std::to_string(kMaxItemsPerParam) + " tagged items without an end tag");
      return false;
    }
    switch (tag) {
      case p_default:
        d.hasDefault = true;
        switch (base) {
          case TYPE_FLOAT:
            // A float passed through an ellipsis arrives as a double, so it must be read as one
            // and narrowed afterwards.
            d.defFloat = static_cast<float>(va_arg(ap, double));
            break;
          case TYPE_INT:
          case TYPE_BOOL:
            d.defInt = va_arg(ap, int);
            break;
          case TYPE_RGBA:
          case TYPE_POINT3: {
            // Read through a plain struct of the same layout, which va_arg
            // accepts on every compiler; the caller passed a Point3.
            const RawPoint3 p = va_arg(ap, RawPoint3);
            d.defPoint = Point3(p.x, p.y, p.z);
            break;
          }
          case TYPE_STRING: {
            const char* s = va_arg(ap, const char*);
            // The text is copied out to the caller, and d.defString is set later by ParseList,
            // once the strings have stopped moving. A null text becomes an empty one.
            defText = s ? s : "";
            break;
          }
          case TYPE_INODE:
            // A node default can only be "no node"; the pointer is read and dropped.
            (void)va_arg(ap, void*);
            break;
        }
        break;
      case p_range: {
        // Double holds both the float and the int bounds exactly, so the order check below sees
        // the values as passed, before they are narrowed to float.
        double lo = 0, hi = 0;
        if (base == TYPE_FLOAT || IsPointType(base)) {
          lo = va_arg(ap, double);
          hi = va_arg(ap, double);
        } else if (IsIntType(base)) {
          lo = va_arg(ap, int);
          hi = va_arg(ap, int);
        } else {
          ReportDesc(
              st, d.id,
              std::string("a range on a ") + TypeName(base) + " parameter (tag " + Hex(tag) + ")");
          return false;
        }
        // NaN needs its own test because every ordered comparison with it is false, so lo > hi
        // alone would let it through.
        if (std::isnan(lo) || std::isnan(hi) || lo > hi) {
          ReportDesc(st, d.id, "a range whose lower bound is not below its upper bound");
          return false;
        }
        d.hasRange = true;
        d.rangeLow = static_cast<float>(lo);
        d.rangeHigh = static_cast<float>(hi);
        break;
      }
      case p_ui: {
        const int kind = va_arg(ap, int);
        switch (kind) {
          // A spinner takes four values, three ints and a double, while the other kinds take a
          // single control ID. An unknown kind has to end the parse, since the number of values to
          // skip is not known.
          case TYPE_SPINNER:
            d.editType = va_arg(ap, int);
            d.controlIds[0] = va_arg(ap, int);
            d.controlIds[1] = va_arg(ap, int);
            d.spinnerStep = static_cast<float>(va_arg(ap, double));
            break;
          case TYPE_SINGLECHECKBOX:
          case TYPE_COLORSWATCH:
          case TYPE_PICKNODEBUTTON:
            d.controlIds[0] = va_arg(ap, int);
            d.controlIds[1] = 0;
            break;
          default:
            ReportDesc(st, d.id, "unknown control kind " + std::to_string(kind));
            return false;
        }
        if (!ControlFits(kind, base)) {
          ReportDesc(st, d.id,
                     "control kind " + std::to_string(kind) + " cannot show a " + TypeName(base) +
                         " parameter");
          return false;
        }
        d.hasControl = true;
        d.controlKind = kind;
        break;
      }
      case p_validator:
        d.validator = va_arg(ap, ParamValidator*);
        break;
      case p_accessor:
        d.setHook = va_arg(ap, ParamSetHook*);
        break;
      case p_prompt:
        d.prompt = va_arg(ap, int);
        break;
      default:
        ReportDesc(st, d.id, "unknown tag " + Hex(tag));
        return false;
    }
  }
}

// Reads the whole list in the order the caller passed it. The va_list goes by reference so that,
// when ParseItems returns, reading continues right after that parameter's end tag.
bool ParseList(ParamBlockDescState& st, va_list& ap) {
  // Flags decide which values come before the first parameter, so unknown bits are refused before
  // anything is read.
  if ((st.flags & ~kKnownBlockFlags) != 0) {
    ReportDesc(st, -1,
               "unknown block flags " + Hex(static_cast<DWORD>(st.flags & ~kKnownBlockFlags)));
    return false;
  }
  // These values must be read in this order. With both flags set, six of them precede the first
  // parameter ID: the reference number, then five for the dialog.
  if (st.flags & P_AUTO_CONSTRUCT) st.refNumber = va_arg(ap, int);
  if (st.flags & P_AUTO_UI) {
    st.dialogTemplate = va_arg(ap, int);
    st.title = va_arg(ap, int);
    st.flagMask = va_arg(ap, int);
    st.rollupFlags = va_arg(ap, int);
    st.proc = va_arg(ap, ParamMap2UserDlgProc*);
  }
  std::vector<bool> seen(kMaxParamId + 1, false);
  int word = va_arg(ap, int);
  while (static_cast<DWORD>(word) != p_end) {
    if (static_cast<int>(st.params.size()) >= kMaxParams) {
      ReportDesc(st, -1, "more than " + std::to_string(kMaxParams) + " parameters");
      return false;
    }
    // This check must come before seen is indexed, as the ID is used directly as a position in it.
    if (word < 0 || word > kMaxParamId) {
      ReportDesc(st, -1,
                 "parameter ID " + Hex(static_cast<DWORD>(word)) + " out of range (after " +
                     std::to_string(st.params.size()) + " parameters)");
      return false;
    }
    if (seen[word]) {
      ReportDesc(st, word, "the ID is given twice");
      return false;
    }
    seen[word] = true;
    ParamDef d;
    d.id = static_cast<ParamID>(word);
    const char* name = va_arg(ap, const char*);
    d.type = va_arg(ap, int);
    if (!KnownType(d.type)) {
      ReportDesc(st, d.id, "unknown type " + Hex(static_cast<DWORD>(d.type)));
      return false;
    }
    // The size is present in the list for table types alone, between the type and the flags.
    if (IsTable(d.type)) {
      d.tableSize = va_arg(ap, int);
      if (d.tableSize < 0 || d.tableSize > kMaxTableEntries) {
        ReportDesc(st, d.id, "table size " + std::to_string(d.tableSize) + " out of range");
        return false;
      }
    }
    d.flags = va_arg(ap, int);
    d.localName = va_arg(ap, int);
    std::string defText;
    if (!ParseItems(st, d, defText, ap)) return false;
    st.params.push_back(d);
    st.names.emplace_back(name ? name : "");
    st.defaultTexts.push_back(std::move(defText));
    word = va_arg(ap, int);
  }
  // The texts are in place now; point the definitions at them.
  int maxId = -1;
  // Pointers are taken after the last parameter has been added, because a growing vector moves its
  // strings, and a short string may keep its characters inside the moved object.
  for (size_t i = 0; i < st.params.size(); ++i) {
    st.params[i].internalName = st.names[i].c_str();
    st.params[i].defString = st.defaultTexts[i].c_str();
    maxId = std::max(maxId, static_cast<int>(st.params[i].id));
  }
  // Example: IDs 0, 3, 1 in list order give maxId 3 and the table 0, 2, -1, 1. An empty list gives
  // an empty table, and the description is still valid.
  st.indexById.assign(maxId + 1, -1);
  for (size_t i = 0; i < st.params.size(); ++i)
    st.indexById[st.params[i].id] = static_cast<short>(i);
  return true;
}

}  // namespace

namespace hostsim {
namespace {

// Live descriptions, so that a class descriptor going away can reach their
// state (it is private to the description). Never freed: descriptions are
// static objects whose destruction order against this map is not fixed.
std::unordered_map<const ParamBlockDesc2*, ParamBlockDescState*>& DescStates() {
  // Created on first use, so static descriptions in other source files can register themselves
  // whatever the order of static initialisation.
  static auto* states = new std::unordered_map<const ParamBlockDesc2*, ParamBlockDescState*>;
  return *states;
}
}  // namespace
}  // namespace hostsim

ParamBlockDesc2::ParamBlockDesc2(ParamBlockID id, const char* internalName, int localName,
                                 ClassDesc2* cd, int flags, ...)
    : state_(new ParamBlockDescState) {
  state_->id = id;
  state_->internalName = internalName ? internalName : "";
  state_->localName = localName;
  state_->cd = cd;
  state_->flags = flags;
  // Entered before AddParamBlockDesc is called, so ForgetClassDesc can find the state from the
  // moment a class descriptor knows this description.
  hostsim::DescStates()[this] = state_;
  va_list ap;
  va_start(ap, flags);
  state_->valid = ParseList(*state_, ap);
  va_end(ap);
  if (!state_->valid) {
    // A refused description offers nothing, so no caller can half-use it.
    state_->params.clear();
    state_->indexById.clear();
    return;
  }
  // The class descriptor gets the description after parsing has succeeded, so it is not handed a
  // half-built one. Without a class descriptor the description is valid but unregistered.
  if (cd) {
    cd->AddParamBlockDesc(this);
    state_->registered = true;
  }
}

ParamBlockDesc2::~ParamBlockDesc2() {
  // The state must outlive these calls and leave the map before it is deleted, or a later
  // ForgetClassDesc could reach freed memory.
  if (state_->registered && state_->cd) state_->cd->RemoveParamBlockDesc(this);
  hostsim::DescriptionGone(this);
  hostsim::DescStates().erase(this);
  delete state_;
}

bool ParamBlockDesc2::Valid() const { return state_->valid; }
ParamBlockID ParamBlockDesc2::ID() const { return state_->id; }
const char* ParamBlockDesc2::InternalName() const { return state_->internalName.c_str(); }
int ParamBlockDesc2::Flags() const { return state_->flags; }
ClassDesc2* ParamBlockDesc2::ClassDescriptor() const { return state_->cd; }
int ParamBlockDesc2::RefNumber() const { return state_->refNumber; }
int ParamBlockDesc2::DialogTemplate() const { return state_->dialogTemplate; }
int ParamBlockDesc2::TitleString() const { return state_->title; }
ParamMap2UserDlgProc* ParamBlockDesc2::DialogProc() const { return state_->proc; }
// Replaces the procedure read from the list. The description does not own it and never deletes it.
void ParamBlockDesc2::SetDialogProc(ParamMap2UserDlgProc* proc) { state_->proc = proc; }
int ParamBlockDesc2::Count() const { return static_cast<int>(state_->params.size()); }

// Returns null for a position out of range. The pointer refers to the description's own storage
// and is valid no longer than the description.
const ParamDef* ParamBlockDesc2::ParamAt(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &state_->params[index];
}

// An unknown ID becomes -1 in IndexOf, which ParamAt turns into null.
const ParamDef* ParamBlockDesc2::ParamByID(ParamID id) const { return ParamAt(IndexOf(id)); }

int ParamBlockDesc2::IndexOf(ParamID id) const {
  if (id < 0 || id >= static_cast<int>(state_->indexById.size())) return -1;
  return state_->indexById[id];
}

namespace hostsim {

// Clears both fields so that the destructor skips RemoveParamBlockDesc. The argument serves as a
// map key and is not dereferenced; one that is not in the map is ignored.
void ForgetClassDesc(ParamBlockDesc2* pbd) {
  auto it = DescStates().find(pbd);
  if (it == DescStates().end()) return;
  it->second->cd = nullptr;
  it->second->registered = false;
}
}  // namespace hostsim
