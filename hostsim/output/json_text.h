// Text the run's outputs write: numbers and strings as JSON, and text escaped
// for XML and HTML.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "geom.h"

namespace hostsim {

// The shortest text that reads back to the same float; null for what JSON cannot hold.
void AppendFloat(std::string& out, float v);
// A JSON string literal.
void AppendString(std::string& out, const std::string& s);
// [x,y,z], each as AppendFloat writes it.
void AppendPoint(std::string& out, const Point3& p);
// `text`, a dumped JSON document, with each of `fields`' texts in the place of its top-level
// field, which `text` holds as null: `lead`, the key, `separator` and "null", as the dump writes a
// top-level field. A key is never inside a dumped string (its quotes are escaped there), so the
// first such text is the field's. Made in one piece, with room for one character more: the texts
// put in are most of a crowd's document.
std::string PutFieldTexts(const std::string& text, std::string_view lead,
                          std::string_view separator,
                          std::initializer_list<std::pair<const char*, std::string>> fields);
// The same text in pieces, in order, each handed to `put`: a crowd's document written without
// being put together first.
void ForFieldTexts(const std::string& text, std::string_view lead, std::string_view separator,
                   std::initializer_list<std::pair<const char*, std::string>> fields,
                   const std::function<void(std::string_view)>& put);
// `s` with &, <, > and " written as entities, for SVG and HTML text and attributes.
std::string EscapeMarkup(const std::string& s);

// Characters (code points) of UTF-8 text.
std::size_t CodePoints(const std::string& s);
// Characters of UTF-8 text that take room on a line: its code points less the directional
// controls (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
std::size_t VisibleChars(const std::string& s);
// `s` cut to at most `max` characters (code points, max >= 1), the last of them "…" when cut.
std::string Ellipsized(const std::string& s, std::size_t max);
// A name as a piece of a longer text whose order it cannot change, whatever directional controls
// it holds (U+202E reversing the rest of a row): between U+2068 (first strong isolate) and U+2069
// (pop directional isolate), which ends every embedding, override and isolate begun inside; a
// U+2069 of the name's own that would close the enclosing isolate early is left out.
std::string BidiIsolated(const std::string& s);

}  // namespace hostsim
