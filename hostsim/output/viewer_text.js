// Text of a viewer page (viewer_page.js and the modules beside it): names shown whole, each
// isolated from the words around it, and figures in a few digits.
"use strict";

function escapeHtml(s) {
  return String(s).replace(/[&<>"]/g, (c) => ({"&": "&amp;", "<": "&lt;", ">": "&gt;",
                                                '"': "&quot;"})[c]);
}
// A name as a piece of text whose order it cannot change, whatever direction controls it holds
// (U+202E reverses what follows): inside an isolate (<bdi>, or U+2068 ... U+2069), which ends
// whatever the name began, less any U+2069 of its own that would close the isolate early.
function isolatable(s) {
  let open = 0, out = "";
  for (const c of String(s)) {
    if (c >= "\u2066" && c <= "\u2068") ++open;
    if (c === "\u2069") {
      if (open === 0) continue;
      --open;
    }
    out += c;
  }
  return out;
}
function nameHtml(s) { return `<bdi>${escapeHtml(isolatable(s))}</bdi>`; }
function nameElement(s) {
  const e = document.createElement("bdi");
  e.textContent = isolatable(s);
  return e;
}
function fmt(v) {
  if (!isFinite(v)) return "–";
  return Math.abs(v) >= 100 ? v.toFixed(1) : Math.abs(v) >= 1 ? v.toFixed(2) : v.toFixed(3);
}
