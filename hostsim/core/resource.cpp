// The resource compiler's front end (a subset of the Win32 resource language)
// and the compiled form that resource libraries carry.
//
// The parser is a flat loop over tokens with one token of lookahead: nothing
// in it recurses on the input's nesting, so no input can exhaust the stack.
// Every size it keeps is bounded, and every read goes through the lexer's
// bounds checks.
#include "hostsim/core/resource.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

namespace hostsim {
namespace {

// Bounds of the compiled data, shared by the parser and the reader so that
// anything the parser accepts round-trips. The ids are Win32's 16-bit ids.
constexpr std::size_t kMaxText = 65535;
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxControls = 65535;
constexpr std::uint32_t kMaxId = 65535;

// ---------------------------------------------------------------- lexer

struct ParseError {
  int line, column;
  std::string what;  // what was expected
};

enum class Tok { End, Eol, Ident, Number, String, Comma, Pipe, Minus, LBrace, RBrace, Invalid };

struct Token {
  Tok kind = Tok::End;
  std::string text;          // identifier, or the string after its escapes
  std::uint32_t number = 0;  // a number literal's value
  int line = 1, column = 1;
};

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keywords of the resource language are not case-sensitive.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {
    // Editors on Windows like to start a UTF-8 script with a byte order mark.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  // The next token. With stopAtEol (inside a preprocessor line) a line end
  // is a token of its own and preprocessor lines are not looked for.
  Token Next(bool stopAtEol = false) {
    SkipBlanks(stopAtEol);
    Token t;
    t.line = line_;
    t.column = column_;
    if (AtEnd()) return t;
    if (stopAtEol && Peek() == '\n') {
      Advance();
      atLineStart_ = true;
      t.kind = Tok::Eol;
      return t;
    }
    atLineStart_ = false;
    char c = Peek();
    if (IsIdentStart(c)) return Identifier(t);
    if (IsDigit(c)) return Number(t);
    if (c == '"') return String(t);
    Advance();
    switch (c) {
      case ',':
        t.kind = Tok::Comma;
        break;
      case '|':
        t.kind = Tok::Pipe;
        break;
      case '-':
        t.kind = Tok::Minus;
        break;
      case '{':
        t.kind = Tok::LBrace;
        break;
      case '}':
        t.kind = Tok::RBrace;
        break;
      default:
        t.kind = Tok::Invalid;
        break;
    }
    return t;
  }

  // Symbols of #define lines.
  const std::map<std::string, std::uint32_t>& Symbols() const { return symbols_; }

 private:
  bool AtEnd(std::size_t ahead = 0) const { return pos_ + ahead >= text_.size(); }
  char Peek(std::size_t ahead = 0) const { return AtEnd(ahead) ? '\0' : text_[pos_ + ahead]; }
  void Advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }
  [[noreturn]] static void Fail(int line, int column, std::string what) {
    throw ParseError{line, column, std::move(what)};
  }

  void SkipToEol() {
    while (!AtEnd() && Peek() != '\n') Advance();
  }

  void SkipBlanks(bool stopAtEol) {
    while (!AtEnd()) {
      char c = Peek();
      if (c == '\n') {
        if (stopAtEol) return;
        Advance();
        atLineStart_ = true;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        Advance();
      } else if (c == '/' && Peek(1) == '/') {
        SkipToEol();
      } else if (c == '/' && Peek(1) == '*') {
        int line = line_, column = column_;
        Advance();
        Advance();
        while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Advance();
        if (AtEnd()) Fail(line, column, "expected '*/' to close this comment");
        Advance();
        Advance();
      } else if (c == '#' && atLineStart_ && !stopAtEol) {
        Directive();
      } else {
        return;
      }
    }
  }

  // A preprocessor line: #define NAME NUMBER records a symbol, the rest are
  // ignored (includes would only bring in what this subset does not read).
  void Directive() {
    Advance();  // '#'
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t')) Advance();
    std::size_t start = pos_;
    while (!AtEnd() && IsIdentChar(Peek())) Advance();
    if (text_.substr(start, pos_ - start) != "define") {
      SkipToEol();
      return;
    }
    Token name = Next(true);
    if (name.kind != Tok::Ident)
      Fail(name.line, name.column, "expected a symbol name after #define");
    Token t = Next(true);
    if (t.kind == Tok::Eol || t.kind == Tok::End) return;  // a flag without a value
    Token first = t;
    std::uint32_t value = 0;
    for (;;) {
      value |= DefineTerm(t);
      t = Next(true);
      if (t.kind != Tok::Pipe) break;
      t = Next(true);
    }
    if (t.kind != Tok::Eol && t.kind != Tok::End)
      Fail(t.line, t.column, "expected the end of the #define line");
    auto [it, added] = symbols_.emplace(name.text, value);
    if (!added && it->second != value)
      Fail(first.line, first.column,
           "expected the value " + std::to_string(it->second) + " that " + name.text +
               " was defined with before");
  }

  std::uint32_t DefineTerm(Token t) {
    if (t.kind == Tok::Number) return t.number;
    if (t.kind == Tok::Minus) {
      Token n = Next(true);
      if (n.kind != Tok::Number) Fail(n.line, n.column, "expected a number after '-'");
      if (n.number > 0x80000000u) Fail(n.line, n.column, "expected a number that fits in 32 bits");
      return 0u - n.number;
    }
    if (t.kind == Tok::Ident) {
      auto it = symbols_.find(t.text);
      if (it != symbols_.end()) return it->second;
    }
    Fail(t.line, t.column, "expected a number or a defined symbol");
  }

  Token Identifier(Token t) {
    std::size_t start = pos_;
    while (!AtEnd() && IsIdentChar(Peek())) Advance();
    if (pos_ - start > kMaxName)
      Fail(t.line, t.column,
           "expected a name of at most " + std::to_string(kMaxName) + " characters");
    t.kind = Tok::Ident;
    t.text = std::string(text_.substr(start, pos_ - start));
    return t;
  }

  Token Number(Token t) {
    std::uint64_t value = 0;
    const char* tooBig = "expected a number that fits in 32 bits";
    if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
      Advance();
      Advance();
      if (HexValue(Peek()) < 0 || AtEnd()) Fail(t.line, t.column, "expected hex digits after 0x");
      while (!AtEnd() && HexValue(Peek()) >= 0) {
        value = value * 16 + static_cast<std::uint64_t>(HexValue(Peek()));
        if (value > 0xffffffffu) Fail(t.line, t.column, tooBig);
        Advance();
      }
    } else {
      while (!AtEnd() && IsDigit(Peek())) {
        value = value * 10 + static_cast<std::uint64_t>(Peek() - '0');
        if (value > 0xffffffffu) Fail(t.line, t.column, tooBig);
        Advance();
      }
    }
    // C suffixes, as in 0x50010000L.
    for (int i = 0; i < 2 && !AtEnd() && std::strchr("lLuU", Peek()); ++i) Advance();
    if (!AtEnd() && IsIdentChar(Peek())) Fail(t.line, t.column, "expected a number");
    t.kind = Tok::Number;
    t.number = static_cast<std::uint32_t>(value);
    return t;
  }

  Token String(Token t) {
    Advance();  // opening quote
    std::string s;
    for (;;) {
      if (AtEnd() || Peek() == '\n' || Peek() == '\r')
        Fail(line_, column_, "expected '\"' to close the string before the end of the line");
      char c = Peek();
      if (c == '\0') Fail(line_, column_, "expected a text character, not NUL");
      if (c == '"') {
        Advance();
        if (Peek() == '"' && !AtEnd()) {  // "" is one quote
          Advance();
          s += '"';
          continue;
        }
        break;
      }
      if (c == '\\') {
        int line = line_, column = column_;
        Advance();
        char e = AtEnd() ? '\0' : Peek();
        switch (e) {
          case 'n':
            s += '\n';
            break;
          case 't':
            s += '\t';
            break;
          case '\\':
            s += '\\';
            break;
          case '"':
            s += '"';
            break;
          default:
            Fail(line, column, "expected an escape \\n, \\t, \\\\ or \\\"");
        }
        Advance();
      } else {
        s += c;
        Advance();
      }
      if (s.size() > kMaxText)
        Fail(t.line, t.column,
             "expected a string of at most " + std::to_string(kMaxText) + " characters");
    }
    t.kind = Tok::String;
    t.text = std::move(s);
    return t;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1, column_ = 1;
  bool atLineStart_ = true;
  std::map<std::string, std::uint32_t> symbols_;
};

// ---------------------------------------------------------------- parser

// Words that end an expression or start a statement, so never style names.
constexpr const char* kReserved[] = {
    "BEGIN",   "END",   "STRINGTABLE", "DIALOG",     "DIALOGEX",      "STYLE",    "EXSTYLE",
    "CAPTION", "FONT",  "CONTROL",     "PUSHBUTTON", "DEFPUSHBUTTON", "CHECKBOX", "AUTOCHECKBOX",
    "LTEXT",   "RTEXT", "CTEXT",       "GROUPBOX",   "EDITTEXT"};
// Memory options of the older resource compilers, accepted and ignored.
constexpr const char* kMemoryOptions[] = {"DISCARDABLE", "PRELOAD", "LOADONCALL", "MOVEABLE",
                                          "FIXED",       "PURE",    "IMPURE"};
// Statements "text", id, x, y, w, h[, style[, exstyle]].
constexpr const char* kTextControls[] = {"PUSHBUTTON", "DEFPUSHBUTTON", "CHECKBOX", "AUTOCHECKBOX",
                                         "LTEXT",      "RTEXT",         "CTEXT",    "GROUPBOX"};

template <std::size_t N>
bool InList(std::string_view word, const char* const (&list)[N]) {
  for (const char* w : list)
    if (SameWord(word, w)) return true;
  return false;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : lex_(text) { Advance(); }

  void Script(ResourceData& out) {
    while (cur_.kind != Tok::End) {
      if (IsWord("STRINGTABLE")) {
        StringTable(out);
      } else if (cur_.kind == Tok::Number ||
                 (cur_.kind == Tok::Ident && lex_.Symbols().count(cur_.text))) {
        Dialog(out);
      } else {
        Fail(cur_, "expected STRINGTABLE or a dialog ID");
      }
    }
  }

 private:
  void Advance() { cur_ = lex_.Next(); }
  [[noreturn]] static void Fail(const Token& at, std::string what) {
    throw ParseError{at.line, at.column, std::move(what)};
  }
  bool IsWord(const char* word) const {
    return cur_.kind == Tok::Ident && SameWord(cur_.text, word);
  }
  bool IsBegin() const { return cur_.kind == Tok::LBrace || IsWord("BEGIN"); }
  bool IsEnd() const { return cur_.kind == Tok::RBrace || IsWord("END"); }
  void SkipMemoryOptions() {
    while (cur_.kind == Tok::Ident && InList(cur_.text, kMemoryOptions)) Advance();
  }
  void Comma() {
    if (cur_.kind != Tok::Comma) Fail(cur_, "expected ','");
    Advance();
  }
  std::string Text(const char* what) {
    if (cur_.kind != Tok::String) Fail(cur_, std::string("expected ") + what);
    std::string s = std::move(cur_.text);
    Advance();
    return s;
  }

  // `A | B | ...` of numbers and symbols, as 32 bits. In style positions
  // (lenient) an undefined name is a style name worth 0.
  std::uint32_t Expression(bool lenient) {
    std::uint32_t value = 0;
    for (;;) {
      value |= Term(lenient);
      if (cur_.kind != Tok::Pipe) return value;
      Advance();
    }
  }
  std::uint32_t Term(bool lenient) {
    const char* what =
        lenient ? "expected a number or a style name" : "expected a number or a defined symbol";
    if (cur_.kind == Tok::Number) {
      std::uint32_t v = cur_.number;
      Advance();
      return v;
    }
    if (cur_.kind == Tok::Minus) {
      Advance();
      if (cur_.kind != Tok::Number) Fail(cur_, "expected a number after '-'");
      if (cur_.number > 0x80000000u) Fail(cur_, "expected a number that fits in 32 bits");
      std::uint32_t v = 0u - cur_.number;
      Advance();
      return v;
    }
    if (cur_.kind == Tok::Ident && !InList(cur_.text, kReserved)) {
      auto it = lex_.Symbols().find(cur_.text);
      if (it == lex_.Symbols().end() && !lenient) Fail(cur_, what);
      std::uint32_t v = it == lex_.Symbols().end() ? 0 : it->second;
      Advance();
      return v;
    }
    Fail(cur_, what);
  }
  std::int32_t Signed(bool lenient) { return static_cast<std::int32_t>(Expression(lenient)); }
  std::int32_t Ranged(std::int64_t low, std::int64_t high) {
    Token at = cur_;
    std::int32_t v = Signed(false);
    if (v < low || v > high)
      Fail(at, "expected a number from " + std::to_string(low) + " to " + std::to_string(high));
    return v;
  }
  std::int32_t Id() { return Ranged(0, kMaxId); }
  std::int32_t Coordinate() { return Ranged(-32768, 32767); }
  void Rectangle(int& x, int& y, int& w, int& h) {
    x = Coordinate();
    Comma();
    y = Coordinate();
    Comma();
    w = Coordinate();
    Comma();
    h = Coordinate();
  }

  void StringTable(ResourceData& out) {
    Advance();
    SkipMemoryOptions();
    if (!IsBegin()) Fail(cur_, "expected BEGIN");
    Advance();
    for (;;) {
      if (IsEnd()) {
        Advance();
        return;
      }
      if ((cur_.kind != Tok::Number && cur_.kind != Tok::Ident && cur_.kind != Tok::Minus) ||
          (cur_.kind == Tok::Ident && InList(cur_.text, kReserved)))
        Fail(cur_, "expected a string ID or END");
      Token at = cur_;
      auto id = static_cast<unsigned>(Id());
      if (cur_.kind == Tok::Comma) Advance();
      std::string text = Text("a string");
      if (!out.strings.emplace(id, std::move(text)).second)
        Fail(at, "expected a string ID not used before");
    }
  }

  void Dialog(ResourceData& out) {
    Token at = cur_;
    DialogTemplate dialog;
    dialog.id = Id();
    if (out.dialogs.count(dialog.id)) Fail(at, "expected a dialog ID not used before");
    bool extended = IsWord("DIALOGEX");
    if (!extended && !IsWord("DIALOG")) Fail(cur_, "expected DIALOG or DIALOGEX");
    Advance();
    SkipMemoryOptions();
    Rectangle(dialog.x, dialog.y, dialog.w, dialog.h);
    if (extended && cur_.kind == Tok::Comma) {  // help id
      Advance();
      Signed(false);
    }
    for (;;) {
      if (IsBegin()) break;
      if (IsWord("STYLE") || IsWord("EXSTYLE")) {
        Advance();
        Expression(true);
      } else if (IsWord("CAPTION")) {
        Advance();
        dialog.caption = Text("a string");
      } else if (IsWord("FONT")) {
        Advance();
        Signed(false);
        Comma();
        Text("a font name");
        for (int i = 0; i < 3 && cur_.kind == Tok::Comma; ++i) {  // weight, italic, charset
          Advance();
          Expression(true);
        }
      } else {
        Fail(cur_, "expected STYLE, EXSTYLE, CAPTION, FONT or BEGIN");
      }
    }
    Advance();
    for (;;) {
      if (IsEnd()) {
        Advance();
        break;
      }
      if (dialog.controls.size() == kMaxControls)
        Fail(cur_, "expected END after at most " + std::to_string(kMaxControls) + " controls");
      dialog.controls.push_back(Control());
    }
    out.dialogs.emplace(dialog.id, std::move(dialog));
  }

  DialogControl Control() {
    DialogControl c;
    if (IsWord("CONTROL")) {
      Advance();
      c.text = Text("the control's text");
      Comma();
      c.id = Signed(false);
      Comma();
      c.kind = Text("the control's class name");
      Comma();
      Expression(true);
      Comma();
      Rectangle(c.x, c.y, c.w, c.h);
      if (cur_.kind == Tok::Comma) {
        Advance();
        Expression(true);
      }
      return c;
    }
    bool edit = IsWord("EDITTEXT");
    if (!edit && !(cur_.kind == Tok::Ident && InList(cur_.text, kTextControls)))
      Fail(cur_, "expected a control statement or END");
    c.kind = Upper(cur_.text);
    Advance();
    if (!edit) {
      c.text = Text("the control's text");
      Comma();
    }
    c.id = Signed(false);
    Comma();
    Rectangle(c.x, c.y, c.w, c.h);
    for (int i = 0; i < 2 && cur_.kind == Tok::Comma; ++i) {  // style, exstyle
      Advance();
      Expression(true);
    }
    return c;
  }

  Lexer lex_;
  Token cur_;
};

// ---------------------------------------------------------------- binary form

// "HSRC", then a format version; all integers little-endian 32-bit.
constexpr std::uint8_t kMagic[4] = {'H', 'S', 'R', 'C'};
constexpr std::uint32_t kVersion = 1;

class Writer {
 public:
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void Str(const std::string& s) {
    U32(static_cast<std::uint32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  std::vector<std::uint8_t> bytes;
};

class Reader {
 public:
  Reader(const std::uint8_t* bytes, std::size_t size) : p_(bytes), left_(size) {}
  bool U32(std::uint32_t& v) {
    if (left_ < 4) return false;
    v = static_cast<std::uint32_t>(p_[0]) | static_cast<std::uint32_t>(p_[1]) << 8 |
        static_cast<std::uint32_t>(p_[2]) << 16 | static_cast<std::uint32_t>(p_[3]) << 24;
    p_ += 4;
    left_ -= 4;
    return true;
  }
  bool I32(int& v) {
    std::uint32_t u;
    if (!U32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  bool Str(std::string& s) {
    std::uint32_t n;
    if (!U32(n) || n > kMaxText || n > left_) return false;
    s.assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    left_ -= n;
    // Texts are C strings for their readers: an inner NUL would hide the rest.
    return s.find('\0') == std::string::npos;
  }
  bool Bytes(const std::uint8_t* expected, std::size_t n) {
    if (left_ < n || std::memcmp(p_, expected, n) != 0) return false;
    p_ += n;
    left_ -= n;
    return true;
  }
  // A count whose entries, each at least `minEntry` bytes, fit in what is left.
  bool Count(std::uint32_t& n, std::size_t minEntry, std::size_t max) {
    return U32(n) && n <= max && n <= left_ / minEntry;
  }
  std::size_t Left() const { return left_; }

 private:
  const std::uint8_t* p_;
  std::size_t left_;
};

bool ValidRect(int x, int y, int w, int h) {
  for (int v : {x, y, w, h})
    if (v < -32768 || v > 32767) return false;
  return true;
}

}  // namespace

bool ParseResourceScript(const std::string& text, ResourceData& out, std::string& error) {
  ResourceData data;
  try {
    Parser parser(text);
    parser.Script(data);
  } catch (const ParseError& e) {
    error = std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.what;
    return false;
  }
  out = std::move(data);
  error.clear();
  return true;
}

std::vector<std::uint8_t> SerializeResource(const ResourceData& data) {
  Writer w;
  w.bytes.assign(std::begin(kMagic), std::end(kMagic));
  w.U32(kVersion);
  w.U32(static_cast<std::uint32_t>(data.strings.size()));
  for (const auto& [id, text] : data.strings) {
    w.U32(id);
    w.Str(text);
  }
  w.U32(static_cast<std::uint32_t>(data.dialogs.size()));
  for (const auto& [id, d] : data.dialogs) {
    w.I32(id);
    w.Str(d.caption);
    for (int v : {d.x, d.y, d.w, d.h}) w.I32(v);
    w.U32(static_cast<std::uint32_t>(d.controls.size()));
    for (const DialogControl& c : d.controls) {
      w.I32(c.id);
      w.Str(c.kind);
      w.Str(c.text);
      for (int v : {c.x, c.y, c.w, c.h}) w.I32(v);
    }
  }
  return std::move(w.bytes);
}

bool DeserializeResource(const std::uint8_t* bytes, std::size_t size, ResourceData& out) {
  if (!bytes) return false;
  Reader r(bytes, size);
  std::uint32_t version = 0, stringCount = 0, dialogCount = 0;
  if (!r.Bytes(kMagic, sizeof kMagic) || !r.U32(version) || version != kVersion) return false;
  ResourceData data;
  // Smallest entries: a string is id and length; a dialog id, caption
  // length, rectangle and control count; a control id, two lengths and a
  // rectangle.
  if (!r.Count(stringCount, 8, kMaxId + 1)) return false;
  for (std::uint32_t i = 0; i < stringCount; ++i) {
    std::uint32_t id;
    std::string text;
    if (!r.U32(id) || id > kMaxId || !r.Str(text)) return false;
    // Ascending, as written: one blob per content, and no repeats.
    if (!data.strings.empty() && id <= data.strings.rbegin()->first) return false;
    data.strings.emplace_hint(data.strings.end(), id, std::move(text));
  }
  if (!r.Count(dialogCount, 28, kMaxId + 1)) return false;
  for (std::uint32_t i = 0; i < dialogCount; ++i) {
    DialogTemplate d;
    std::uint32_t controlCount;
    if (!r.I32(d.id) || d.id < 0 || d.id > static_cast<int>(kMaxId) || !r.Str(d.caption) ||
        !r.I32(d.x) || !r.I32(d.y) || !r.I32(d.w) || !r.I32(d.h) ||
        !ValidRect(d.x, d.y, d.w, d.h) || !r.Count(controlCount, 28, kMaxControls))
      return false;
    d.controls.resize(controlCount);
    for (DialogControl& c : d.controls) {
      if (!r.I32(c.id) || !r.Str(c.kind) || !r.Str(c.text) || !r.I32(c.x) || !r.I32(c.y) ||
          !r.I32(c.w) || !r.I32(c.h) || !ValidRect(c.x, c.y, c.w, c.h))
        return false;
    }
    int id = d.id;
    if (!data.dialogs.empty() && id <= data.dialogs.rbegin()->first) return false;
    data.dialogs.emplace_hint(data.dialogs.end(), id, std::move(d));
  }
  if (r.Left() != 0) return false;
  out = std::move(data);
  return true;
}

std::string ResourceLibrarySource(const ResourceData& data) {
  std::vector<std::uint8_t> blob = SerializeResource(data);
  std::string s;
  s.reserve(blob.size() * 6 + 512);
  s += "// Generated by hostsim-rc from a resource script. Do not edit.\n";
  s += "extern \"C\" __attribute__((visibility(\"default\"))) const unsigned char ";
  s += kResourceBlobSymbol;
  s += "[] = {";
  char hex[8];
  for (std::size_t i = 0; i < blob.size(); ++i) {
    if (i % 16 == 0) s += "\n   ";
    std::snprintf(hex, sizeof hex, " 0x%02x,", blob[i]);
    s += hex;
  }
  s += "\n};\n";
  s += "extern \"C\" __attribute__((visibility(\"default\"))) const unsigned long ";
  s += kResourceSizeSymbol;
  s += " = sizeof(";
  s += kResourceBlobSymbol;
  s += ");\n";
  return s;
}

}  // namespace hostsim
