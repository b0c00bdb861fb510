// Headless panels: a dialog template's controls bound to a block's
// parameters, driven by tests and scene actions instead of a screen; the
// custom buttons, image lists and icon files that panels use.
//
// Icon files: "<IconFolder()>/<name>.ppm", a plain-text PPM ("P3") image
// 32 pixels wide and 15 high that holds the two 16 x 15 images side by
// side, image 0 on the left. '#' starts a comment that runs to the end of its
// line. Magenta (full red, no green, full blue) is transparent: it becomes
// the mask of a list made with ILC_MASK.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hostsim/core/messages.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/vector_math.h"
#include "params_internal.h"
#include "undo.h"

#ifndef HOSTSIM_BUILD_ICON_DIR
// The fallback when the build defines no folder. It is a relative path, so icons are then looked
// for under the process's working directory.
#define HOSTSIM_BUILD_ICON_DIR "icons"
#endif

IParamMap2::~IParamMap2() = default;
ParamMap2UserDlgProc::~ParamMap2UserDlgProc() = default;
ICustButton::~ICustButton() = default;

namespace hostsim {
namespace {

struct PanelState;

// What an HWND handed out by the stand-in points at.
struct WindowRec {
  // A raw back pointer. It holds because the PanelState sits on the heap at one address until
  // ClosePanel frees it.
  PanelState* panel = nullptr;
  int controlId = 0;  // 0 for the panel itself
};

// The set that a window handle is checked against. ClosePanel takes a panel's records out before
// it frees them. The set itself is never freed, so handles can still be checked while static
// objects are destroyed at exit.
std::unordered_set<const WindowRec*>& LiveWindows() {
  static auto* windows = new std::unordered_set<const WindowRec*>;
  return *windows;
}

// Compares the address with the known records before anything reads through it, so a null or
// foreign handle gives null instead of a bad read.
WindowRec* WindowOf(HWND h) {
  auto* rec = reinterpret_cast<WindowRec*>(h);
  return LiveWindows().count(rec) ? rec : nullptr;
}

// A parameter bound to its control(s).
struct Binding {
  ParamID id = 0;
  const ParamDef* def = nullptr;
  // Filled from the front with the controls the dialog really holds. A spinner can have two, its
  // edit box and the spinner itself. When the edit box is missing, the spinner's ID moves into
  // controls[0], so use controlCount and not the position.
  int controls[2] = {0, 0};
  int controlCount = 0;
};

// Everything the host knows of one open panel. It must not be moved or copied once OpenPanel has
// filled it: window handles are addresses of `self` and of the records in controlWindows, and
// those records point back here.
struct PanelState {
  ParamBlockDesc2* desc = nullptr;
  HostParamBlock* block = nullptr;
  DialogTemplate dialog;
  TimeValue time = 0;
  WindowRec self;
  std::map<int, std::unique_ptr<WindowRec>> controlWindows;
  // Grows only in OpenPanel. The two maps below hold indexes into it, and BindingOf hands out
  // pointers into it, so adding or removing entries later would upset both.
  std::vector<Binding> bindings;
  std::map<int, int> bindingOfControl;    // control ID -> index in bindings
  std::map<ParamID, int> bindingOfParam;  // parameter ID -> index in bindings
  std::map<int, std::string> ownTexts;    // set by the module through SetControlText
  std::map<int, std::string> shownTexts;  // what the host shows of the bound value
};

// Being in this map is what makes a panel open. The HeadlessPanel methods look their state up here
// on each call and fall back to null, false, zero or an empty text when it is not found.
std::unordered_map<const IParamMap2*, std::unique_ptr<PanelState>>& Panels() {
  static auto* panels = new std::unordered_map<const IParamMap2*, std::unique_ptr<PanelState>>;
  return *panels;
}

// Open panels, oldest first. A panel may be closed out of turn; Current then still gives the
// newest of those left.
std::vector<HeadlessPanel*>& OpenOrder() {
  static auto* order = new std::vector<HeadlessPanel*>;
  return *order;
}

PanelState* StateOf(const IParamMap2* map) {
  auto it = Panels().find(map);
  return it == Panels().end() ? nullptr : it->second.get();
}

const DialogControl* ControlOf(const PanelState& st, int id) {
  for (const DialogControl& c : st.dialog.controls)
    if (c.id == id) return &c;
  return nullptr;
}

const Binding* BindingOf(const PanelState& st, int controlId) {
  auto it = st.bindingOfControl.find(controlId);
  return it == st.bindingOfControl.end() ? nullptr : &st.bindings[it->second];
}

// "%g" keeps six significant digits and drops trailing zeros, which hides the noise of a float
// widened to double: 0.1f shows as "0.1", while 1234567 shows as "1.23457e+06".
std::string FormatNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The host's own display of a bound value at the panel's time.
void ShowBinding(PanelState& st, const Binding& b) {
  // Without a block the texts stay as they were last shown.
  if (!st.block) return;
  Interval valid;
  // Table parameters are shown by their entry 0, so the table flag is taken off before the type is
  // compared. If the table is empty the read fails and the start value is shown, such as "0" for a
  // spinner or "None" for a pick button.
  const ParamType base = b.def->type & ~TYPE_TAB;
  std::string text;
  switch (b.def->controlKind) {
    case TYPE_SPINNER:
      if (base == TYPE_INT) {
        int v = 0;
        st.block->ReadValue(b.id, st.time, v, valid, 0);
        text = std::to_string(v);
      } else {
        float v = 0.0f;
        st.block->ReadValue(b.id, st.time, v, valid, 0);
        text = FormatNumber(v);
      }
      break;
    case TYPE_SINGLECHECKBOX: {
      int v = 0;
      st.block->ReadValue(b.id, st.time, v, valid, 0);
      text = v ? "1" : "0";
      break;
    }
    case TYPE_COLORSWATCH: {
      Point3 v;
      st.block->ReadValue(b.id, st.time, v, valid, 0);
      text = FormatNumber(v.x) + " " + FormatNumber(v.y) + " " + FormatNumber(v.z);
      break;
    }
    case TYPE_PICKNODEBUTTON: {
      // The module writes the labels of P_NO_AUTO_LABELS buttons itself.
      if (b.def->flags & P_NO_AUTO_LABELS) return;
      SceneNode* node = nullptr;
      st.block->ReadValue(b.id, st.time, node, valid, 0);
      text = node ? node->NameOfNode() : "None";
      // ControlText prefers a module's own text, so that text has to go or it would hide the name
      // of the newly picked node. Own texts on the other kinds of control are left in place and
      // keep hiding the value.
      st.ownTexts.erase(b.controls[0]);
      break;
    }
    default:
      return;
  }
  for (int i = 0; i < b.controlCount; ++i) st.shownTexts[b.controls[i]] = text;
}

// One UI action on a bound parameter: asks the validator, stores the value
// as one undo step (unless a hold is already open), then tells the set hook.
template <typename Write>
bool Act(const HeadlessPanel* panel, int controlId, int kind, PB2Value& v, const char* label,
         Write&& write) {
  // A wrong control ID, a control of another kind, or a block that has been deleted ends the
  // action here, before the validator, the hold or the hook is involved.
  PanelState* st = StateOf(panel);
  if (!st || !st->block) return false;
  const Binding* b = BindingOf(*st, controlId);
  if (!b || b->def->controlKind != kind) return false;
  // Asked before the hold opens, so a refused value leaves no undo step behind.
  if (b->def->validator && !b->def->validator->Validate(v)) return false;
  const bool open = theHold.Holding() == 0;
  if (open) theHold.Begin();
  if (!write(*st->block, *b)) {
    // Cancels only a hold that was opened here. One that was already open belongs to its opener,
    // who decides what becomes of it.
    if (open) theHold.Cancel();
    return false;
  }
  // Copied now because `b` points into the panel's state, which is freed if the hook closes the
  // panel.
  const ParamID id = b->id;
  // Called before the hold is accepted, so block writes the hook makes are recorded in the same
  // undo step as the value itself.
  if (b->def->setHook) b->def->setHook->Set(v, st->block->BlockOwner(), id, 0, st->time);
  if (open) theHold.Accept(label);
  // The hook may have closed the panel.
  if (PanelState* now = StateOf(panel)) {
    auto it = now->bindingOfParam.find(id);
    if (it != now->bindingOfParam.end()) ShowBinding(*now, now->bindings[it->second]);
  }
  return true;
}

bool IsButtonKind(const std::string& kind) {
  std::string k = kind;
  // Lower-cased first, so both "PUSHBUTTON" and "CustButton" count as buttons. The cast to
  // unsigned char matters because tolower is undefined for negative character values.
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
  return k.find("button") != std::string::npos;
}

}  // namespace

HeadlessPanel* HeadlessPanel::Current() {
  return OpenOrder().empty() ? nullptr : OpenOrder().back();
}

// Null once the panel is closed, and also while it is open if its block has been deleted.
ParameterBlock* HeadlessPanel::MapBlock() {
  PanelState* st = StateOf(this);
  return st ? st->block : nullptr;
}

HWND HeadlessPanel::GetHWnd() {
  PanelState* st = StateOf(this);
  return st ? reinterpret_cast<HWND>(&st->self) : nullptr;
}

void HeadlessPanel::SetControlText(ParamID id, const char* text, int) {
  PanelState* st = StateOf(this);
  if (!st) return;
  auto it = st->bindingOfParam.find(id);
  if (it == st->bindingOfParam.end()) return;
  // Only the first control of the binding takes the text. A null text is kept as an empty one,
  // which still hides the shown value in ControlText.
  st->ownTexts[st->bindings[it->second].controls[0]] = text ? text : "";
}

void HeadlessPanel::Invalidate() {
  PanelState* st = StateOf(this);
  if (!st) return;
  for (const Binding& b : st->bindings) ShowBinding(*st, b);
}

bool HeadlessPanel::Press(int controlId) {
  PanelState* st = StateOf(this);
  if (!st) return false;
  const DialogControl* c = ControlOf(*st, controlId);
  // Controls bound to a parameter are refused here; they are driven through Pick, SetSpinner,
  // SetCheck or SetColor, which run the validator and the set hook.
  if (!c || BindingOf(*st, controlId) || !IsButtonKind(c->kind)) return false;
  if (ParamMap2UserDlgProc* proc = st->desc->DialogProc()) {
    HWND control = reinterpret_cast<HWND>(st->controlWindows[controlId].get());
    // A press is one undo step like every panel action; a hold that the
    // module opens inside names the step with its own label. A press that
    // changes nothing makes no step.
    const bool open = theHold.Holding() == 0;
    if (open) theHold.Begin();
    // Laid out as Windows sends a button click: the control ID in the low word, the control's
    // handle as the last argument. For IDs below 65536 the high word is zero, which is BN_CLICKED.
    // The module may close the panel in this call, so nothing after it uses `st` or `c`.
    proc->DlgProc(st->time, this, GetHWnd(), WM_COMMAND, static_cast<WPARAM>(controlId),
                  reinterpret_cast<LPARAM>(control));
    if (open) theHold.Accept("Press");
  }
  // True means that the button exists and could be pressed, even when the description has no
  // dialog procedure to tell.
  return true;
}

bool HeadlessPanel::Pick(int controlId, SceneNode* node) {
  PB2Value v;
  v.node = node;
  return Act(this, controlId, TYPE_PICKNODEBUTTON, v, "Pick",
             [&](ParameterBlock& block, const Binding& b) {
               if (b.def->type & TYPE_TAB) {
                 // A pick on a node table adds an entry rather than replacing one: a table of two
                 // nodes becomes one of three. AppendEntries wants an array, hence the local
                 // pointer, and gives the new count or -1. The label afterwards still shows entry
                 // 0.
                 SceneNode* n = v.node;
                 return block.AppendEntries(b.id, 1, &n, 0) >= 0;
               }
               return block.WriteValue(b.id, Time(), v.node, 0) != FALSE;
             });
}

bool HeadlessPanel::SetSpinner(int controlId, float value) {
  // NaN has to be stopped before the clamps, since it compares false with both bounds and would
  // pass through them. Infinities are refused too, not pulled to the nearest bound.
  if (!std::isfinite(value)) return false;
  PanelState* st = StateOf(this);
  if (!st) return false;
  const Binding* b = BindingOf(*st, controlId);
  if (!b) return false;
  // Clamped before Act, so the validator and the set hook get the limited value and not the one
  // typed: with a range of 0 to 10, 25 reaches them as 10.
  if (b->def->hasRange) value = std::clamp(value, b->def->rangeLow, b->def->rangeHigh);
  const bool isInt = (b->def->type & ~TYPE_TAB) == TYPE_INT;
  PB2Value v;
  if (isInt) {
    // Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The clamp is done in double,
    // which holds both int limits exactly; converting a larger value such as 3e9 straight to int
    // would be undefined.
    const double r =
        std::clamp(std::round(static_cast<double>(value)), -2147483648.0, 2147483647.0);
    v.i = static_cast<int>(r);
  } else {
    v.f = value;
  }
  return Act(this, controlId, TYPE_SPINNER, v, "Spinner",
             [&](ParameterBlock& block, const Binding& bb) {
               return (isInt ? block.WriteValue(bb.id, Time(), v.i, 0)
                             : block.WriteValue(bb.id, Time(), v.f, 0)) != FALSE;
             });
}

bool HeadlessPanel::SetCheck(int controlId, bool on) {
  PB2Value v;
  v.i = on ? 1 : 0;
  return Act(this, controlId, TYPE_SINGLECHECKBOX, v, "Check",
             [&](ParameterBlock& block, const Binding& b) {
               return block.WriteValue(b.id, Time(), v.i, 0) != FALSE;
             });
}

bool HeadlessPanel::SetColor(int controlId, const Point3& colour) {
  if (!Finite(colour)) return false;
  Point3 c = colour;
  PB2Value v;
  // PB2Value carries a point by address. The local copy lives until Act returns, so a validator or
  // hook may read through the pointer during the call but must not keep it.
  v.p = &c;
  return Act(this, controlId, TYPE_COLORSWATCH, v, "Color",
             [&](ParameterBlock& block, const Binding& b) {
               return block.WriteValue(b.id, Time(), *v.p, 0) != FALSE;
             });
}

std::string HeadlessPanel::ControlText(int controlId) const {
  PanelState* st = StateOf(this);
  if (!st) return "";
  // Three layers, the strongest first: the text the module set, the host's display of the bound
  // value, then the caption from the dialog template.
  if (auto it = st->ownTexts.find(controlId); it != st->ownTexts.end()) return it->second;
  if (auto it = st->shownTexts.find(controlId); it != st->shownTexts.end()) return it->second;
  const DialogControl* c = ControlOf(*st, controlId);
  return c ? c->text : "";
}

bool HeadlessPanel::HasControl(int controlId) const {
  PanelState* st = StateOf(this);
  return st && ControlOf(*st, controlId);
}

std::string HeadlessPanel::DescribeControl(int controlId) const {
  PanelState* st = StateOf(this);
  const DialogControl* c = st ? ControlOf(*st, controlId) : nullptr;
  if (!c) return "";
  // A binding says more than the template, so it is asked first. The result reads like: an edit
  // box of a spinner (parameter 3, "speed").
  if (const Binding* b = BindingOf(*st, controlId)) {
    std::string kind;
    switch (b->def->controlKind) {
      case TYPE_SPINNER:
        kind = controlId == b->def->controlIds[0] ? "an edit box of a spinner" : "a spinner";
        break;
      case TYPE_SINGLECHECKBOX:
        kind = "a check box";
        break;
      case TYPE_COLORSWATCH:
        kind = "a colour swatch";
        break;
      case TYPE_PICKNODEBUTTON:
        kind = "a pick button";
        break;
      default:
        kind = "a control";
        break;
    }
    kind += " (parameter " + std::to_string(b->id);
    if (b->def->internalName && *b->def->internalName)
      kind += std::string(", \"") + b->def->internalName + "\"";
    return kind + ")";
  }
  if (IsButtonKind(c->kind)) return "a push button";
  if (c->kind == "LTEXT" || c->kind == "RTEXT" || c->kind == "CTEXT" || c->kind == "Static")
    return "a label";
  return "a " + c->kind + " control";
}

void HeadlessPanel::SetTime(TimeValue t) {
  // Moves only the panel's clock. The shown texts keep the values of the earlier time until
  // Invalidate, or an action on the control, reads them again.
  if (PanelState* st = StateOf(this)) st->time = t;
}

TimeValue HeadlessPanel::Time() const {
  PanelState* st = StateOf(this);
  return st ? st->time : 0;
}

// Both `desc` and `block` must be non-null. The bindings keep pointers to the description's
// parameters, so the description has to outlive the panel, while the dialog is copied. The panel
// returned stays the host's and is freed by ClosePanel.
HeadlessPanel* OpenPanel(ParamBlockDesc2* desc, HostParamBlock* block, const DialogTemplate& dialog,
                         TimeValue t) {
  auto* panel = new HeadlessPanel;
  auto state = std::make_unique<PanelState>();
  PanelState& st = *state;
  st.desc = desc;
  st.block = block;
  st.dialog = dialog;
  st.time = t;
  st.self.panel = &st;
  LiveWindows().insert(&st.self);
  for (const DialogControl& c : st.dialog.controls) {
    auto rec = std::make_unique<WindowRec>();
    rec->panel = &st;
    rec->controlId = c.id;
    LiveWindows().insert(rec.get());
    st.controlWindows[c.id] = std::move(rec);
  }
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef* d = desc->ParamAt(i);
    if (!d->hasControl) continue;
    Binding b;
    b.id = d->id;
    b.def = d;
    // A spinner takes an edit box and a spinner, the other kinds one control. Each missing ID is
    // reported but does not stop the panel: with IDs 1001 and 1002 and only 1002 in the dialog,
    // the parameter is bound to 1002 alone. With none found it gets no binding.
    const int wanted = d->controlKind == TYPE_SPINNER ? 2 : 1;
    for (int k = 0; k < wanted; ++k) {
      const int cid = d->controlIds[k];
      if (ControlOf(st, cid)) {
        b.controls[b.controlCount++] = cid;
        continue;
      }
      PostHostMessage("Panel of \"" + std::string(desc->InternalName()) + "\": parameter " +
                          std::to_string(d->id) + " is bound to control " + std::to_string(cid) +
                          ", which dialog " + std::to_string(dialog.id) + " does not hold.",
                      "Panel");
    }
    if (b.controlCount == 0) continue;
    const int index = static_cast<int>(st.bindings.size());
    st.bindings.push_back(b);
    st.bindingOfParam[b.id] = index;
    // If two parameters name the same control, the later one in the description takes it.
    for (int k = 0; k < b.controlCount; ++k) st.bindingOfControl[b.controls[k]] = index;
  }
  // Has to come before Invalidate, which finds the state through this map and would otherwise do
  // nothing. `st` stays valid, since moving the unique_ptr does not move what it points at.
  Panels()[panel] = std::move(state);
  OpenOrder().push_back(panel);
  block->SetPanel(panel);
  panel->Invalidate();
  return panel;
}

void ClosePanel(HeadlessPanel* panel) {
  auto it = Panels().find(panel);
  // Closing a null or already closed panel ends here, because only the address is compared.
  if (it == Panels().end()) return;
  PanelState& st = *it->second;
  // The block may meanwhile show another panel, and that link must be left alone.
  if (st.block && st.block->PanelMap(0) == panel) st.block->SetPanel(nullptr);
  LiveWindows().erase(&st.self);
  for (auto& [id, rec] : st.controlWindows) LiveWindows().erase(rec.get());
  // Frees the state and its window records, so their handles are taken out of LiveWindows first.
  // `st` must not be used below this line.
  Panels().erase(it);
  auto& order = OpenOrder();
  order.erase(std::remove(order.begin(), order.end(), panel), order.end());
  delete panel;
}

ParamBlockDesc2* PanelDesc(IParamMap2* map) {
  PanelState* st = StateOf(map);
  return st ? st->desc : nullptr;
}

HostParamBlock* PanelBlock(IParamMap2* map) {
  PanelState* st = StateOf(map);
  return st ? st->block : nullptr;
}

void PanelBlockGone(HeadlessPanel* panel) {
  // Called by the block's destructor. The panel stays open and keeps its last texts, but actions
  // on bound controls now fail, and ClosePanel will not touch the dead block.
  if (PanelState* st = StateOf(panel)) st->block = nullptr;
}

// ---- custom buttons ----

namespace {

// Button states by control ID alone, not by panel. They outlive the button objects, so ButtonOf
// can still report a button after its release.
std::map<int, ButtonState>& Buttons() {
  static auto* buttons = new std::map<int, ButtonState>;
  return *buttons;
}

class CustButton : public ICustButton {
 public:
  explicit CustButton(int controlId) : controlId_(controlId) {}
  void SetButtonKind(int kind) override { Buttons()[controlId_].kind = kind; }
  void SetButtonImages(HIMAGELIST list, int inEnabled, int outEnabled, int inDisabled,
                       int outDisabled, int width, int height) override {
    ButtonState& s = Buttons()[controlId_];
    s.images = list;
    s.imageIndexes[0] = inEnabled;
    s.imageIndexes[1] = outEnabled;
    s.imageIndexes[2] = inDisabled;
    s.imageIndexes[3] = outDisabled;
    s.width = width;
    s.height = height;
  }
  void SetButtonTip(BOOL on, const char* tip) override {
    ButtonState& s = Buttons()[controlId_];
    s.tipOn = on != FALSE;
    s.tip = tip ? tip : "";
  }
  int ControlId() const { return controlId_; }

 private:
  int controlId_;
};

// Buttons handed out and not yet released. ReleaseICustButton acts only on what it finds here.
std::unordered_set<const ICustButton*>& LiveButtons() {
  static auto* buttons = new std::unordered_set<const ICustButton*>;
  return *buttons;
}

}  // namespace

const ButtonState* ButtonOf(int controlId) {
  auto it = Buttons().find(controlId);
  return it == Buttons().end() ? nullptr : &it->second;
}

// ---- image lists and icons ----

namespace {

struct ImageList {
  int cx = 0, cy = 0;
  UINT flags = 0;
  int grow = 0;
  // One vector per image, row by row from the top. Red is in the lowest byte and alpha in the
  // highest, so opaque red is 0xFF0000FF.
  std::vector<std::vector<std::uint32_t>> images;  // RGBA, alpha 0 where masked
};

std::unordered_set<ImageList*>& Lists() {
  static auto* lists = new std::unordered_set<ImageList*>;
  return *lists;
}

ImageList* ListOf(HIMAGELIST h) {
  auto* list = reinterpret_cast<ImageList*>(h);
  return Lists().count(list) ? list : nullptr;
}

constexpr int kIconWidth = 16;
constexpr int kIconHeight = 15;
constexpr int kIconImages = 2;
constexpr std::streamsize kMaxIconFileBytes = 1 << 20;

// Reads the next number of a plain PPM, skipping white space and comments.
bool NextNumber(const std::string& text, size_t& pos, long& out) {
  for (;;) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos < text.size() && text[pos] == '#') {
      while (pos < text.size() && text[pos] != '\n') ++pos;
      continue;
    }
    break;
  }
  if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
  long v = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    v = v * 10 + (text[pos] - '0');
    // Stops long before `v` could overflow, however many digits the file holds.
    if (v > 65535) return false;
    ++pos;
  }
  // A number must end at white space, a comment or the end of the text: "12#x" reads as 12, while
  // "12a" is refused.
  if (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos])) && text[pos] != '#')
    return false;
  out = v;
  return true;
}

// Parses an icon file into its images; false when it is not exactly the
// expected form.
bool ParseIconFile(const std::string& text, bool masked,
                   std::vector<std::vector<std::uint32_t>>& images) {
  if (text.compare(0, 2, "P3") != 0) return false;
  size_t pos = 2;
  long w = 0, h = 0, maxval = 0;
  if (!NextNumber(text, pos, w) || !NextNumber(text, pos, h) || !NextNumber(text, pos, maxval))
    return false;
  if (w != kIconWidth * kIconImages || h != kIconHeight || maxval < 1 || maxval > 255) return false;
  // Sized only after the header has matched the fixed 32 x 15 layout, so the file cannot choose
  // how much is allocated or push an index out of range.
  images.assign(kIconImages, std::vector<std::uint32_t>(kIconWidth * kIconHeight));
  for (int y = 0; y < kIconHeight; ++y) {
    for (int x = 0; x < w; ++x) {
      long rgb[3];
      for (long& c : rgb) {
        if (!NextNumber(text, pos, c) || c > maxval) return false;
        // Scales to 0..255 with integer division: with a maximum of 15, 7 becomes 119 and 15
        // becomes 255. Full magenta is therefore recognised whatever maximum the file uses.
        c = c * 255 / maxval;
      }
      const bool clear = masked && rgb[0] == 255 && rgb[1] == 0 && rgb[2] == 255;
      const std::uint32_t alpha = clear ? 0u : 255u;
      // Splits each row between the two images. For x = 20 and y = 3 the pixel goes to image 1,
      // column 4, which is index 3 * 16 + 4 = 52.
      images[x / kIconWidth][y * kIconWidth + x % kIconWidth] =
          static_cast<std::uint32_t>(rgb[0]) | static_cast<std::uint32_t>(rgb[1]) << 8 |
          static_cast<std::uint32_t>(rgb[2]) << 16 | alpha << 24;
    }
  }
  long extra = 0;
  // Nothing but white space and comments may follow the last pixel. A failed NextNumber leaves
  // `pos` at the text it could not take, which the search then finds; a further valid number fails
  // the first test.
  return !NextNumber(text, pos, extra) &&
         text.find_first_not_of(" \t\r\n", pos) == std::string::npos;
}

std::string& IconFolderOverride() {
  static auto* folder = new std::string;
  return *folder;
}

struct CustomControlsRecord {
  int calls = 0;
  HINSTANCE last = nullptr;
};

CustomControlsRecord& CustomControls() {
  static CustomControlsRecord record;
  return record;
}

}  // namespace

int ImageCount(HIMAGELIST list) {
  ImageList* l = ListOf(list);
  return l ? static_cast<int>(l->images.size()) : 0;
}

void SetIconFolder(const std::string& folder) { IconFolderOverride() = folder; }

std::string IconFolder() {
  return IconFolderOverride().empty() ? std::string(HOSTSIM_BUILD_ICON_DIR) : IconFolderOverride();
}

int CustomControlsInitCount() { return CustomControls().calls; }
HINSTANCE CustomControlsInstance() { return CustomControls().last; }

}  // namespace hostsim

using hostsim::ImageList;

// The stand-in's own windows and image lists; on Windows the system's are
// the real ones.
#if !defined(_WIN32)
HWND GetDlgItem(HWND dialog, int controlId) {
  hostsim::WindowRec* rec = hostsim::WindowOf(dialog);
  // Only the panel's own handle is accepted as a dialog; a control's handle gives null.
  if (!rec || rec->controlId != 0) return nullptr;
  auto it = rec->panel->controlWindows.find(controlId);
  return it == rec->panel->controlWindows.end() ? nullptr
                                                : reinterpret_cast<HWND>(it->second.get());
}

#endif  // !_WIN32

ICustButton* GetICustButton(HWND control) {
  hostsim::WindowRec* rec = hostsim::WindowOf(control);
  if (!rec || rec->controlId == 0) return nullptr;
  hostsim::ButtonState fresh;
  fresh.controlId = rec->controlId;
  // Asking for a control's button again starts its state afresh, dropping the earlier images, tip
  // and release mark.
  hostsim::Buttons()[rec->controlId] = fresh;
  auto* button = new hostsim::CustButton(rec->controlId);
  hostsim::LiveButtons().insert(button);
  return button;
}

void ReleaseICustButton(ICustButton* button) {
  // Taking the button out of the set is also the check, so a null pointer or a second release does
  // nothing. The cast below relies on it: only CustButton objects are ever put in.
  if (!button || !hostsim::LiveButtons().erase(button)) return;
  hostsim::Buttons()[static_cast<hostsim::CustButton*>(button)->ControlId()].released = true;
  delete button;
}

BOOL InitCustomControls(HINSTANCE resources) {
  ++hostsim::CustomControls().calls;
  hostsim::CustomControls().last = resources;
  return TRUE;
}

#if !defined(_WIN32)
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  if (cx <= 0 || cy <= 0 || cx > 256 || cy > 256) return nullptr;
  auto* list = new ImageList;
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  list->grow = grow;
  // Only a hint for capacity; the list starts empty. The clamp keeps a negative count from turning
  // into a huge size and limits a large one to 256.
  list->images.reserve(static_cast<size_t>(std::clamp(initial, 0, 256)));
  hostsim::Lists().insert(list);
  return reinterpret_cast<HIMAGELIST>(list);
}

BOOL ImageList_Remove(HIMAGELIST h, int i) {
  ImageList* list = hostsim::ListOf(h);
  if (!list) return FALSE;
  // By the Windows convention -1 removes all images. Removing a single one moves those after it
  // down by one index.
  if (i == -1) {
    list->images.clear();
    return TRUE;
  }
  if (i < 0 || i >= static_cast<int>(list->images.size())) return FALSE;
  list->images.erase(list->images.begin() + i);
  return TRUE;
}

#endif  // !_WIN32

BOOL LoadTARVFileIcon(const char* name, HIMAGELIST h, DWORD, int) {
  ImageList* list = hostsim::ListOf(h);
  if (!list || !name || !*name) return FALSE;
  if (list->cx != hostsim::kIconWidth || list->cy != hostsim::kIconHeight) return FALSE;
  // A plain file name: nothing may reach outside the icon folder.
  const std::string file = name;
  if (file.find_first_of("/\\") != std::string::npos || file == "." || file == "..") return FALSE;
  std::ifstream in(hostsim::IconFolder() + "/" + file + ".ppm", std::ios::binary);
  if (!in) return FALSE;
  // One byte more than the limit, so that a file that is too long shows itself by filling the
  // buffer. A shorter file makes the read end early, and gcount gives its true length.
  std::string text(static_cast<size_t>(hostsim::kMaxIconFileBytes) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const std::streamsize got = in.gcount();
  if (got > hostsim::kMaxIconFileBytes) return FALSE;
  text.resize(static_cast<size_t>(got));
  std::vector<std::vector<std::uint32_t>> images;
  if (!hostsim::ParseIconFile(text, (list->flags & ILC_MASK) != 0, images)) return FALSE;
  // Reached only when the whole file has parsed, so a bad file leaves the list unchanged. Each
  // load adds two images at the end: the first gives indexes 0 and 1, the next 2 and 3.
  for (auto& image : images) list->images.push_back(std::move(image));
  return TRUE;
}
