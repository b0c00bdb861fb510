// The resource compiler: the script parser, the compiled form and the
// hostsim-rc tool.
#include "hostsim/core/resource.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using hostsim::DeserializeResource;
using hostsim::DialogControl;
using hostsim::DialogTemplate;
using hostsim::ParseResourceScript;
using hostsim::ResourceData;
using hostsim::SerializeResource;

// Takes resource scripts from text to generated library source and checks each stage. Scripts are
// parsed into ResourceData and compared with expected data or an exact error text; the data is
// then serialized, read back, cut short and corrupted to pin down the binary form. The last group
// runs the built hostsim-rc program in a temporary folder and checks its exit code, error output
// and files. Parse and ParseError are the two ways into the parser for most tests, and one full
// script feeds the parser, blob and tool tests alike, so a change to it reaches all three groups.
ResourceData Parse(const std::string& script) {
  ResourceData data;
  std::string error;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and would not
  // compile in a function that returns data. After a failure the caller carries on with whatever
  // data holds, and the message shows both the parser's error and the script.
  EXPECT_TRUE(ParseResourceScript(script, data, error)) << error << "\nin:\n" << script;
  return data;
}

std::string ParseError(const std::string& script) {
  ResourceData data;
  std::string error;
  // A script that parses when it should not yields this marker, which matches no expected error,
  // so the comparison in the caller fails and shows why.
  if (ParseResourceScript(script, data, error)) return "(parsed)";
  return error;
}

// Position in the vector counts: the same controls in another order are different. Every field the
// tests know is compared, so a field added to DialogControl has to be added here too, or round
// trips will not notice its loss.
bool SameControls(const std::vector<DialogControl>& a, const std::vector<DialogControl>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].kind != b[i].kind || a[i].text != b[i].text ||
        a[i].x != b[i].x || a[i].y != b[i].y || a[i].w != b[i].w || a[i].h != b[i].h)
      return false;
  }
  return true;
}

bool SameData(const ResourceData& a, const ResourceData& b) {
  if (a.strings != b.strings || a.dialogs.size() != b.dialogs.size()) return false;
  // The sizes were found equal above, so finding each ID of a in b is enough to prove that both
  // hold the same set of dialogs; no second pass from b to a is needed.
  for (const auto& [id, d] : a.dialogs) {
    auto it = b.dialogs.find(id);
    if (it == b.dialogs.end()) return false;
    const DialogTemplate& e = it->second;
    if (d.id != e.id || d.caption != e.caption || d.x != e.x || d.y != e.y || d.w != e.w ||
        d.h != e.h || !SameControls(d.controls, e.controls))
      return false;
  }
  return true;
}

// A script that uses every part of the subset.
const char* kFullScript = R"(// Panel and texts
#include "resource.h"
#define IDS_DESC 9
#define IDS_NAME 151
#define IDC_LEADER 0x3e9
#define IDC_SPIN 1002
#define IDC_EDIT 1003
#pragma code_page(65001)
/* a block
   comment */
STRINGTABLE DISCARDABLE
BEGIN
    IDS_DESC   "Formation behavior"
    IDS_NAME,  "Formation"
END

101 DIALOGEX 0, 0, 108, 120
STYLE DS_SETFONT | WS_CHILD | WS_VISIBLE
EXSTYLE 0x00000004L
CAPTION "Parameters"
FONT 8, "MS Sans Serif", 400, 0, 0x1
BEGIN
    CONTROL "Leader", IDC_LEADER, "CustButton", WS_TABSTOP, 4, 4, 100, 12
    CONTROL "", IDC_SPIN, "SpinnerControl", 0x0, 60, 20, 7, 10, WS_EX_CLIENTEDGE
    EDITTEXT IDC_EDIT, 20, 20, 40, 10, ES_AUTOHSCROLL
    pushbutton "Record", 1004, 4, 34, 100, 12
    AUTOCHECKBOX "Show", 1005, 4, 50, 50, 10, BS_AUTOCHECKBOX | WS_TABSTOP, 0
    LTEXT "Label", -1, 4, 64, 100, 8
    GROUPBOX "Display", -1, 0, -2, 108, 110
END

STRINGTABLE
{
    1 "One" 2 "Two"
}
)";

TEST(ResourceScript, ParsesEveryPartOfTheSubset) {
  ResourceData data = Parse(kFullScript);
  // The entries come from both STRINGTABLE blocks, which merge into one map. IDS_DESC and IDS_NAME
  // have become 9 and 151, and the comma after IDS_NAME makes no difference.
  std::map<unsigned, std::string> strings = {
      {1, "One"}, {2, "Two"}, {9, "Formation behavior"}, {151, "Formation"}};
  EXPECT_EQ(data.strings, strings);
  ASSERT_EQ(data.dialogs.size(), 1u);
  const DialogTemplate& d = data.dialogs.at(101);
  EXPECT_EQ(d.id, 101);
  EXPECT_EQ(d.caption, "Parameters");
  // Comparing the four numbers as one vector prints all of them when any one differs.
  EXPECT_EQ(std::vector<int>({d.x, d.y, d.w, d.h}), std::vector<int>({0, 0, 108, 120}));
  // Symbols are resolved, so IDC_LEADER, 0x3e9, appears as 1001. A CONTROL statement takes its
  // kind from the class name as written, while a shorthand statement takes its keyword in upper
  // case, so pushbutton becomes PUSHBUTTON. EDITTEXT has no text and leaves it empty. Styles and
  // extended styles are read but not kept. The ID -1 occurs twice, since control IDs, unlike
  // dialog and string IDs, may repeat.
  std::vector<DialogControl> expected = {
      {1001, "CustButton", "Leader", 4, 4, 100, 12}, {1002, "SpinnerControl", "", 60, 20, 7, 10},
      {1003, "EDITTEXT", "", 20, 20, 40, 10},        {1004, "PUSHBUTTON", "Record", 4, 34, 100, 12},
      {1005, "AUTOCHECKBOX", "Show", 4, 50, 50, 10}, {-1, "LTEXT", "Label", 4, 64, 100, 8},
      {-1, "GROUPBOX", "Display", 0, -2, 108, 110},
  };
  EXPECT_TRUE(SameControls(d.controls, expected));
}

TEST(ResourceScript, AcceptsTheSubsetsVariants) {
  struct Case {
    const char* name;
    const char* script;
    std::map<unsigned, std::string> strings;
    std::size_t dialogs;
  };
  // Each row isolates one liberty the grammar allows. For the define with ORs, 1 | 2 gives 3 and
  // the trailing comment is not part of the value, so the string lands under ID 3. The rows for
  // the highest ID and the negative numbers sit on the edges of the ranges: 0 and 65535 for string
  // IDs, -32768 and 32767 for coordinates.
  const Case cases[] = {
      {"empty", "", {}, 0},
      {"byte order mark", "\xEF\xBB\xBFSTRINGTABLE BEGIN 1 \"a\" END", {{1, "a"}}, 0},
      {"only comments and directives", "// x\n/* y */\n#include <x.h>\n#ifdef A\n#endif\n", {}, 0},
      {"braces and commas", "STRINGTABLE { 5, \"a\" 6 \"b\" }", {{5, "a"}, {6, "b"}}, 0},
      {"lower-case keywords", "stringtable begin 1 \"a\" end", {{1, "a"}}, 0},
      {"CRLF lines", "STRINGTABLE\r\nBEGIN\r\n 1 \"a\"\r\nEND\r\n", {{1, "a"}}, 0},
      {"highest id",
       "STRINGTABLE BEGIN 0xffff \"top\" 0 \"zero\" END",
       {{0, "zero"}, {65535, "top"}},
       0},
      {"empty string", "STRINGTABLE BEGIN 1 \"\" END", {{1, ""}}, 0},
      {"define used in define",
       "#define A 7\n#define B A\nSTRINGTABLE BEGIN B \"b\" END",
       {{7, "b"}},
       0},
      {"define ORs and a comment",
       "#define A 1 | 2 // three\nSTRINGTABLE BEGIN A \"x\" END",
       {{3, "x"}},
       0},
      {"define without value is ignored",
       "#define FLAG\nSTRINGTABLE BEGIN 1 \"x\" END",
       {{1, "x"}},
       0},
      {"same define twice",
       "#define A 4\n#define A 4\nSTRINGTABLE BEGIN A \"x\" END",
       {{4, "x"}},
       0},
      {"indented directive", "   #define A 8\nSTRINGTABLE BEGIN A \"x\" END", {{8, "x"}}, 0},
      {"DIALOG with memory option", "1 DIALOG DISCARDABLE 0, 0, 10, 10\nBEGIN\nEND", {}, 1},
      {"DIALOGEX help id", "2 DIALOGEX 0, 0, 10, 10, 77\nBEGIN\nEND", {}, 1},
      {"negative numbers", "3 DIALOG -5, -32768, 10, 32767 BEGIN END", {}, 1},
      {"two dialogs", "1 DIALOG 0,0,1,1 BEGIN END 2 DIALOGEX 0,0,1,1 BEGIN END", {}, 2},
      {"control split over lines",
       "1 DIALOG 0,0,1,1 BEGIN CONTROL \"\", 5, \"Static\",\n SS_LEFT,\n 1, 2, 3, 4 END",
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceData data = Parse(c.script);
    EXPECT_EQ(data.strings, c.strings);
    // Only the number of dialogs is compared, so the dialog rows show that a form is accepted, not
    // which values were read from it.
    EXPECT_EQ(data.dialogs.size(), c.dialogs);
  }
}

// The whole error text is compared, so wording and position are part of the contract. Lines and
// columns count from 1, and the place is where the offending token starts: in "101 MENU" the word
// MENU begins at column 5.
TEST(ResourceScript, RejectsWithLineAndColumn) {
  struct Case {
    const char* name;
    const char* script;
    const char* error;
  };
  // When the input simply stops, the place is the end of the text: after "STRINGTABLE BEGIN\n 1
  // \"a\"\n" that is 3:1, the empty third line. An unclosed string points at the end of its line,
  // column 25 for an opening quote at 21 followed by abc, whereas an unclosed comment points at
  // its own start.
  const Case cases[] = {
      {"unknown top-level word", "\n  MENU", "2:3: expected STRINGTABLE or a dialog ID"},
      {"undefined dialog symbol", "IDD_X DIALOG 0,0,1,1 BEGIN END",
       "1:1: expected STRINGTABLE or a dialog ID"},
      {"not a dialog", "101 MENU", "1:5: expected DIALOG or DIALOGEX"},
      {"no BEGIN", "STRINGTABLE\n  1 \"a\"", "2:3: expected BEGIN"},
      {"no END", "STRINGTABLE BEGIN\n 1 \"a\"\n", "3:1: expected a string ID or END"},
      {"keyword in place of END", "STRINGTABLE BEGIN 1 \"a\"\nSTRINGTABLE",
       "2:1: expected a string ID or END"},
      {"repeated string ID", "STRINGTABLE BEGIN 1 \"a\" END\nSTRINGTABLE BEGIN\n  1 \"b\" END",
       "3:3: expected a string ID not used before"},
      {"repeated dialog ID", "1 DIALOG 0,0,1,1 BEGIN END\n1 DIALOG 0,0,1,1 BEGIN END",
       "2:1: expected a dialog ID not used before"},
      {"string ID too large", "STRINGTABLE BEGIN 65536 \"a\" END",
       "1:19: expected a number from 0 to 65535"},
      {"negative string ID", "STRINGTABLE BEGIN -1 \"a\" END",
       "1:19: expected a number from 0 to 65535"},
      {"undefined string symbol", "STRINGTABLE BEGIN IDS_X \"a\" END",
       "1:19: expected a number or a defined symbol"},
      {"ID without text", "STRINGTABLE BEGIN 1 END", "1:21: expected a string"},
      {"unterminated string", "STRINGTABLE BEGIN 1 \"abc\nEND",
       "1:25: expected '\"' to close the string before the end of the line"},
      {"string at end of text", "STRINGTABLE BEGIN 1 \"abc",
       "1:25: expected '\"' to close the string before the end of the line"},
      {"unknown escape", "STRINGTABLE BEGIN 1 \"a\\qb\" END",
       "1:23: expected an escape \\n, \\t, \\\\ or \\\""},
      {"number too large", "STRINGTABLE BEGIN 4294967296 \"a\" END",
       "1:19: expected a number that fits in 32 bits"},
      {"hex too large", "1 DIALOG 0,0,1,1 STYLE 0x100000000 BEGIN END",
       "1:24: expected a number that fits in 32 bits"},
      {"hex without digits", "STRINGTABLE BEGIN 0x \"a\" END",
       "1:19: expected hex digits after 0x"},
      {"number glued to a name", "STRINGTABLE BEGIN 12ab \"a\" END", "1:19: expected a number"},
      {"unterminated comment", "STRINGTABLE\n  /* never closed",
       "2:3: expected '*/' to close this comment"},
      {"hash inside a line", "STRINGTABLE # BEGIN", "1:13: expected BEGIN"},
      {"define without a name", "#define 12 3", "1:9: expected a symbol name after #define"},
      {"define with text value", "#define A \"x\"", "1:11: expected a number or a defined symbol"},
      {"define with trailing words", "#define A 1 2", "1:13: expected the end of the #define line"},
      {"define changed", "#define A 1\n#define A 2",
       "2:11: expected the value 1 that A was defined with before"},
      {"missing comma", "1 DIALOG 0 0,1,1 BEGIN END", "1:12: expected ','"},
      {"coordinate too large", "1 DIALOG 0,0,1,40000 BEGIN END",
       "1:16: expected a number from -32768 to 32767"},
      {"unknown dialog option", "1 DIALOG 0,0,1,1\nMENU 5\nBEGIN END",
       "2:1: expected STYLE, EXSTYLE, CAPTION, FONT or BEGIN"},
      {"empty style", "1 DIALOG 0,0,1,1\nSTYLE\nBEGIN END",
       "3:1: expected a number or a style name"},
      {"caption without text", "1 DIALOG 0,0,1,1 CAPTION 5 BEGIN END", "1:26: expected a string"},
      {"unknown control", "1 DIALOG 0,0,1,1\nBEGIN\n    SCROLLBAR 5, 0, 0, 1, 1\nEND",
       "3:5: expected a control statement or END"},
      {"dialog without END", "1 DIALOG 0,0,1,1 BEGIN\n LTEXT \"a\", 1, 0, 0, 1, 1\n",
       "3:1: expected a control statement or END"},
      {"control without class", "1 DIALOG 0,0,1,1 BEGIN CONTROL \"a\", 5, 0, 0,0,1,1 END",
       "1:40: expected the control's class name"},
      {"control with undefined id", "1 DIALOG 0,0,1,1 BEGIN LTEXT \"a\", IDC_X, 0,0,1,1 END",
       "1:35: expected a number or a defined symbol"},
      {"edit box with text", "1 DIALOG 0,0,1,1 BEGIN EDITTEXT \"a\", 5, 0,0,1,1 END",
       "1:33: expected a number or a defined symbol"},
      {"stray character", "STRINGTABLE BEGIN 1 @ END", "1:21: expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseError(c.script), c.error);
  }
}

TEST(ResourceScript, NulInsideAStringIsAnError) {
  // Needs its own case: a C string cannot carry the NUL.
  std::string script("STRINGTABLE BEGIN 1 \"a\0b\" END", 29);
  // The explicit length 29 carries the text past the NUL to the final END. The opening quote is
  // column 21 and the letter a is 22, so the NUL is reported at 23.
  EXPECT_EQ(ParseError(script), "1:23: expected a text character, not NUL");
}

TEST(ResourceScript, StringEscapes) {
  struct Case {
    const char* literal;
    const char* text;
  };
  // A quote can be written as \" or doubled, so the literal of four quotes is one quote character
  // between its delimiters. In the row "\\n" the two backslashes pair up first, leaving a
  // backslash and the letter n instead of a line break. Comment markers inside a string are plain
  // text, and UTF-8 bytes pass through unchanged.
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("two\nlines")", "two\nlines"},
      {R"("a\tb")", "a\tb"},
      {R"("back\\slash")", "back\\slash"},
      {R"("say \"hi\"")", "say \"hi\""},
      {R"("say ""hi""")", "say \"hi\""},
      {R"("""")", "\""},
      {R"("\\n")", "\\n"},
      {R"("// not a comment /* nor this")", "// not a comment /* nor this"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    ResourceData data = Parse(std::string("STRINGTABLE BEGIN 1 ") + c.literal + " END");
    EXPECT_EQ(data.strings[1], c.text);
  }
}

TEST(ResourceScript, SymbolsAreValuesWhereANumberIsExpected) {
  // Symbols stand in for the dialog ID, coordinates, control IDs, styles and the string ID.
  // BS_AUTOCHECKBOX has no #define and is still accepted, because a style may be an unknown name;
  // an unknown name used as a control ID is an error, as the rejection cases show.
  ResourceData data = Parse(R"(#define IDD 7
#define IDC_A 0x10
#define IDC_B -3
#define X 5
#define W 20
#define WS_TABSTOP 0x00010000L
IDD DIALOG X, X, W, W
BEGIN
  CONTROL "", IDC_A, "Button", WS_TABSTOP | BS_AUTOCHECKBOX, X, 0, W, 10
  LTEXT "", IDC_B, 0, X, W, 10
END
STRINGTABLE BEGIN IDD "seven" END
)");
  EXPECT_EQ(data.strings.at(7), "seven");
  const DialogTemplate& d = data.dialogs.at(7);
  EXPECT_EQ(std::vector<int>({d.x, d.y, d.w, d.h}), std::vector<int>({5, 5, 20, 20}));
  ASSERT_EQ(d.controls.size(), 2u);
  EXPECT_EQ(d.controls[0].id, 16);
  EXPECT_EQ(d.controls[0].x, 5);
  EXPECT_EQ(d.controls[0].kind, "Button");
  EXPECT_EQ(d.controls[1].id, -3);
}

TEST(ResourceScript, AFailedParseLeavesTheOutputAlone) {
  ResourceData data;
  data.strings[42] = "kept";
  std::string error;
  // The first entry is valid and the failure comes only at the repeated ID 1. A parser that wrote
  // straight into data would leave "a" behind under ID 1, and the size check would see two
  // strings.
  EXPECT_FALSE(ParseResourceScript("STRINGTABLE BEGIN 1 \"a\" 1 \"b\" END", data, error));
  EXPECT_EQ(data.strings.size(), 1u);
  EXPECT_EQ(data.strings[42], "kept");
}

TEST(ResourceScript, LimitsAreErrorsNotCrashes) {
  std::string longName(300, 'N');
  EXPECT_EQ(ParseError("STRINGTABLE BEGIN " + longName + " \"a\" END"),
            "1:19: expected a name of at most 255 characters");
  std::string longText = "STRINGTABLE BEGIN 1 \"" + std::string(70000, 'x') + "\" END";
  // The place is the opening quote at column 21, not the character that crosses the limit. The
  // next check uses exactly 65535 characters, so the two together fix the limit as inclusive.
  EXPECT_EQ(ParseError(longText), "1:21: expected a string of at most 65535 characters");
  std::string maxText = "STRINGTABLE BEGIN 1 \"" + std::string(65535, 'x') + "\" END";
  EXPECT_EQ(Parse(maxText).strings[1].size(), 65535u);
  // Deep nesting of braces finds no recursion to overflow.
  EXPECT_EQ(ParseError("STRINGTABLE BEGIN " + std::string(200000, '{')),
            "1:19: expected a string ID or END");
  std::string manyPipes = "1 DIALOG 0,0,1,1 STYLE 1";
  // One style expression of 100001 terms; a parser that recursed once per term could exhaust the
  // stack here.
  for (int i = 0; i < 100000; ++i) manyPipes += "|1";
  EXPECT_EQ(Parse(manyPipes + " BEGIN END").dialogs.size(), 1u);
}

// Every cut of a valid script either parses or fails at a place inside it,
// and mutated scripts never make the parser read out of bounds (the
// sanitizer build checks that).
TEST(ResourceScript, TruncatedAndMutatedScriptsFailCleanly) {
  const std::string full = kFullScript;
  // One more than the number of newlines, since a cut ending in a newline may correctly be
  // reported on the empty line after it.
  auto lineCount = [](const std::string& s) { return 1 + std::count(s.begin(), s.end(), '\n'); };
  for (std::size_t n = 0; n <= full.size(); ++n) {
    std::string cut = full.substr(0, n);
    ResourceData data;
    std::string error;
    // Some cuts are complete scripts, such as the empty one at n = 0 or one that stops right after
    // an END, so success is as valid as an error here.
    if (ParseResourceScript(cut, data, error)) continue;
    int line = 0, column = 0;
    ASSERT_EQ(std::sscanf(error.c_str(), "%d:%d: expected", &line, &column), 2) << error;
    EXPECT_GE(line, 1);
    EXPECT_LE(line, lineCount(cut)) << error;
    EXPECT_GE(column, 1);
  }
  // A fixed seed makes each run produce the same mutations, so a failure can be repeated.
  std::mt19937 random(12345);
  // The characters are those the scanner treats specially, plus digits and letters. The final \0
  // is a member on purpose: sizeof also counts the terminator the compiler adds, and the - 1 where
  // the array is indexed drops only that one.
  const char alphabet[] = "\"\\/*#{},|-0x9AZ \n\r\t\0";
  for (int i = 0; i < 3000; ++i) {
    std::string s = full;
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = random() % s.size();
      switch (random() % 3) {
        case 0:
          s[at] = alphabet[random() % (sizeof alphabet - 1)];
          break;
        case 1:
          // Removes one to eight characters; erase stops at the end of the string, so a position
          // near the end needs no check.
          s.erase(at, 1 + random() % 8);
          break;
        default:
          s.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]);
          break;
      }
      // The next edit takes random() % s.size(), which would divide by zero if the erase had
      // removed everything.
      if (s.empty()) s = "x";
    }
    ResourceData data;
    std::string error;
    if (!ParseResourceScript(s, data, error)) {
      int line = 0, column = 0;
      EXPECT_EQ(std::sscanf(error.c_str(), "%d:%d: expected", &line, &column), 2) << error;
    }
  }
}

TEST(ResourceBlob, RoundTrips) {
  ResourceData data = Parse(kFullScript);
  // The longest string the parser accepts must survive the binary form as well.
  data.strings[600] = std::string(65535, 'z');
  std::vector<std::uint8_t> blob = SerializeResource(data);
  ResourceData back;
  ASSERT_TRUE(DeserializeResource(blob.data(), blob.size(), back));
  EXPECT_TRUE(SameData(data, back));

  ResourceData empty;
  blob = SerializeResource(empty);
  // Reading a blob replaces the old contents instead of merging with them, so the stale entry must
  // be gone after an empty blob is read into the same object.
  back.strings[1] = "stale";
  ASSERT_TRUE(DeserializeResource(blob.data(), blob.size(), back));
  EXPECT_TRUE(back.strings.empty());
  EXPECT_TRUE(back.dialogs.empty());
}

TEST(ResourceBlob, EveryTruncationIsRejected) {
  std::vector<std::uint8_t> blob = SerializeResource(Parse(kFullScript));
  // The loop stops one short of the full size, because the complete blob is the one length that
  // must be accepted.
  for (std::size_t n = 0; n < blob.size(); ++n) {
    ResourceData out;
    // A copy of exactly n bytes, so the sanitizer sees a read past the end.
    std::vector<std::uint8_t> cut(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(DeserializeResource(cut.data(), cut.size(), out)) << n;
  }
  ResourceData out;
  EXPECT_FALSE(DeserializeResource(nullptr, 10, out));
}

// Four bytes, lowest first, which is the byte order of every number in the blob. U32(0x10000)
// gives 00 00 01 00, for example. Shifting by hand keeps the result independent of the machine's
// own byte order.
std::vector<std::uint8_t> U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Puts the four magic bytes in front and joins the parts. After them come the version, the string
// count, an ID and a text for each string, the dialog count and the dialogs. A dialog is its ID,
// caption, four coordinates, a control count and the controls.
std::vector<std::uint8_t> Blob(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> b = {'H', 'S', 'R', 'C'};
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

TEST(ResourceBlob, MalformedBlobsAreRejected) {
  // A text is its length followed by its bytes, without a terminator: text("a") is 01 00 00 00 61.
  auto text = [](const std::string& s) {
    std::vector<std::uint8_t> b = U32(static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return b;
  };
  // Blob adds the magic, which has no place in the middle of another blob, so the next line strips
  // those 4 bytes and keeps the 16 bytes of the coordinates 0, 0, 10, 10.
  const std::vector<std::uint8_t> rect = Blob({U32(0), U32(0), U32(10), U32(10)});
  const std::vector<std::uint8_t> rectOnly(rect.begin() + 4, rect.end());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
    bool valid;
  };
  // Each rejected row departs from a valid layout in one respect, so the reason for the rejection
  // is clear. The bad magic row, for instance, is the minimal valid blob of 16 bytes with its
  // fourth byte changed. Huge counts and lengths must be checked against the bytes that remain
  // before anything is read or allocated for them. String IDs must rise strictly, which rules out
  // both repeats and a second order for the same data.
  const Case cases[] = {
      {"minimal valid", Blob({U32(1), U32(0), U32(0)}), true},
      {"one string", Blob({U32(1), U32(1), U32(5), text("hello"), U32(0)}), true},
      {"bad magic", {'H', 'S', 'R', 'X', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"unknown version", Blob({U32(2), U32(0), U32(0)}), false},
      {"trailing byte", Blob({U32(1), U32(0), U32(0), {0}}), false},
      {"string count beyond the data", Blob({U32(1), U32(0x7fffffff), U32(0)}), false},
      {"string length beyond the data", Blob({U32(1), U32(1), U32(5), U32(0xffffffff), U32(0)}),
       false},
      {"string id beyond 16 bits", Blob({U32(1), U32(1), U32(0x10000), text("a"), U32(0)}), false},
      {"repeated string id", Blob({U32(1), U32(2), U32(5), text("a"), U32(5), text("b"), U32(0)}),
       false},
      {"string ids out of order",
       Blob({U32(1), U32(2), U32(6), text("a"), U32(5), text("b"), U32(0)}), false},
      {"NUL inside a string", Blob({U32(1), U32(1), U32(5), text(std::string("a\0b", 3)), U32(0)}),
       false},
      {"dialog count beyond the data", Blob({U32(1), U32(0), U32(1000)}), false},
      {"one dialog", Blob({U32(1), U32(0), U32(1), U32(101), text("c"), rectOnly, U32(0)}), true},
      {"negative dialog id",
       Blob({U32(1), U32(0), U32(1), U32(0xffffffff), text(""), rectOnly, U32(0)}), false},
      {"control count beyond the data",
       Blob({U32(1), U32(0), U32(1), U32(101), text(""), rectOnly, U32(50)}), false},
      {"coordinate beyond 16 bits",
       Blob({U32(1), U32(0), U32(1), U32(101), text(""), U32(0), U32(0), U32(70000), U32(1),
             U32(0)}),
       false},
      {"repeated dialog id",
       Blob({U32(1), U32(0), U32(2), U32(1), text(""), rectOnly, U32(0), U32(1), text(""), rectOnly,
             U32(0)}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceData out;
    out.strings[99] = "before";
    bool ok = DeserializeResource(c.blob.data(), c.blob.size(), out);
    EXPECT_EQ(ok, c.valid);
    // A rejected blob leaves the output as it was.
    if (!ok) {
      EXPECT_EQ(out.strings.count(99), 1u);
    }
  }
}

TEST(ResourceBlob, RandomCorruptionNeverCrashes) {
  std::vector<std::uint8_t> blob = SerializeResource(Parse(kFullScript));
  std::mt19937 random(777);
  for (int i = 0; i < 5000; ++i) {
    std::vector<std::uint8_t> b = blob;
    for (int e = 0; e < 3; ++e) b[random() % b.size()] = static_cast<std::uint8_t>(random());
    ResourceData out;
    // Most damage to a count or length is rejected, but a changed letter inside a text can still
    // form a valid blob. Such a blob must be the one encoding of its contents, and serializing it
    // again proves that.
    if (DeserializeResource(b.data(), b.size(), out)) {
      // Whatever was accepted must serialize back to the same bytes.
      EXPECT_EQ(SerializeResource(out), b);
    }
  }
}

TEST(ResourceBlob, LibrarySourceDefinesTheExportedSymbols) {
  ResourceData data;
  data.strings[1] = "A";
  std::vector<std::uint8_t> blob = SerializeResource(data);
  std::string source = hostsim::ResourceLibrarySource(data);
  EXPECT_NE(source.find("extern \"C\" __attribute__((visibility(\"default\"))) const unsigned char "
                        "HostsimResourceBlob[]"),
            std::string::npos);
  EXPECT_NE(source.find("extern \"C\" __attribute__((visibility(\"default\"))) const unsigned long "
                        "HostsimResourceSize = sizeof(HostsimResourceBlob);"),
            std::string::npos);
  // The bytes, in order, read back from the initializer.
  std::vector<std::uint8_t> listed;
  // The first pair of braces in the source must be the array initializer; a brace in an earlier
  // line of the generated text would break this search.
  std::size_t open = source.find('{'), close = source.find('}');
  std::istringstream in(source.substr(open + 1, close - open - 1));
  std::string item;
  while (std::getline(in, item, ',')) {
    // Skips a piece without a number, such as the line break after a trailing comma, on which
    // stoul would throw.
    if (item.find("0x") == std::string::npos) continue;
    listed.push_back(static_cast<std::uint8_t>(std::stoul(item, nullptr, 16)));
  }
  EXPECT_EQ(listed, blob);
}

// ---------------------------------------------------------------- hostsim-rc

class TempFolder {
 public:
  // mkdtemp replaces the X characters in pattern itself, so pattern holds the real path only after
  // a successful call. On failure path_ stays empty, and the destructor then removes nothing.
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hostsim-rc-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the tool is started. Binary mode keeps the line endings as given.
    std::ofstream(File(name), std::ios::binary) << text;
  }

 private:
  std::string path_;
};

struct RunResult {
  int exitCode = -1;
  std::string err;
};

// Runs the tool through the shell and waits for it. The arguments are pasted into the command
// unquoted, so the shell splits them at spaces and no path may contain one. Standard error goes to
// stderr.txt in the same folder, which therefore shows up in any listing of it and is overwritten
// by the next run.
RunResult RunRc(const TempFolder& folder, const std::string& args) {
  std::string errFile = folder.File("stderr.txt");
  std::string command =
      std::string(VORN_BIN_DIR) + "/hostsim-rc " + args + " >/dev/null 2>" + errFile;
  int status = std::system(command.c_str());
  RunResult r;
  // The shell passes on the tool's exit code, or 127 if it cannot find the program. The value -1
  // means the shell itself did not end normally and cannot be confused with a real code.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  return r;
}

TEST(ResourceCompiler, WritesTheLibrarySource) {
  TempFolder folder;
  folder.Write("good.rc", kFullScript);
  RunResult r = RunRc(folder, folder.File("good.rc") + " -o " + folder.File("out.cpp"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::ifstream in(folder.File("out.cpp"));
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), hostsim::ResourceLibrarySource(Parse(kFullScript)));
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder.File(""))) {
    (void)e;
    ++files;
  }
  // The shell creates stderr.txt even when nothing is written to it, so it always counts.
  EXPECT_EQ(files, 3);  // good.rc, out.cpp, stderr.txt
}

TEST(ResourceCompiler, AnErrorNamesTheFileAndPlaceAndLeavesNoOutput) {
  TempFolder folder;
  folder.Write("bad.rc", "STRINGTABLE\nBEGIN\n  1 \"a\"\n  1 \"b\"\nEND\n");
  // An output from an earlier run must disappear when the script fails; otherwise a build could go
  // on with source that no longer matches the script.
  folder.Write("out.cpp", "stale");
  RunResult r = RunRc(folder, folder.File("bad.rc") + " -o " + folder.File("out.cpp"));
  EXPECT_EQ(r.exitCode, 1);
  // The whole of standard error is compared, so this one line is all the tool may print. The
  // parser's line and column follow the path directly.
  EXPECT_EQ(r.err, folder.File("bad.rc") + ":4:3: expected a string ID not used before\n");
  EXPECT_FALSE(std::filesystem::exists(folder.File("out.cpp")));

  r = RunRc(folder, folder.File("missing.rc") + " -o " + folder.File("out.cpp"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("missing.rc"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder.File("out.cpp")));
}

TEST(ResourceCompiler, UsageErrors) {
  TempFolder folder;
  // An empty script is valid, so exit code 2 below can come only from the arguments. Code 1 is for
  // a script that cannot be read or parsed.
  folder.Write("good.rc", "");
  // In order: no arguments, no -o, -o without a file, -o twice, an unknown option, and an output
  // that is the input itself. The last must be refused before anything is written or removed,
  // which the check that good.rc still exists confirms.
  const std::string cases[] = {
      "",
      folder.File("good.rc"),
      folder.File("good.rc") + " -o",
      folder.File("good.rc") + " -o a.cpp -o b.cpp",
      folder.File("good.rc") + " --frobnicate -o " + folder.File("x.cpp"),
      folder.File("good.rc") + " -o " + folder.File("good.rc"),
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(RunRc(folder, args).exitCode, 2);
  }
  EXPECT_TRUE(std::filesystem::exists(folder.File("good.rc")));
  EXPECT_EQ(RunRc(folder, "--help").exitCode, 0);
}

}  // namespace
