// The controls of a viewer page (viewer_page.js) that stand beside the view: the marks of what
// happened on the time line, the banner of the run's warnings, and the search box.
"use strict";

// `run`: the run's head, its first frame and frames, and what the page does when asked
// ({head, start, F, showTip, hideTip, pause, setFrame, findName}).
function makeViewerControls(run) {
  const {head, start, F, showTip, hideTip, pause, setFrame, findName} = run;
  const $ = (id) => document.getElementById(id);

  // A mark a run's event, over its frame's place on the scrub bar.
  {
    const marks = $("marks");
    for (const e of head.events) {
      const m = document.createElement("span");
      m.className = `mark ${e.kind}`;
      m.dataset.frame = String(e.frame);
      m.dataset.kind = e.kind;
      m.style.left = `${F > 1 ? ((e.frame - start) / (F - 1)) * 100 : 0}%`;
      m.addEventListener("mouseenter", (ev) =>
        showTip(`<b>frame ${e.frame}</b> <span class="dim">${e.kind}</span><br>` +
                `${escapeHtml(isolatable(e.text))}`, ev.clientX, ev.clientY));
      m.addEventListener("mouseleave", hideTip);
      m.addEventListener("click", () => { pause(); setFrame(e.frame - start); });
      marks.append(m);
    }
    if (head.warnings.length) {
      const list = $("warning-list");
      for (const w of head.warnings) {
        const li = document.createElement("li");
        li.textContent = isolatable(w);
        list.append(li);
      }
      $("warnings").hidden = false;
    }
    $("close-warnings").addEventListener("click", () => { $("warnings").hidden = true; });
  }

  // The search box: the agents' and nodes' names that begin with what is typed, then those that
  // hold it, a dozen at most; the arrows choose, Enter or a click takes one.
  {
    const box = $("search"), list = $("matches");
    const names = [];
    head.agents.forEach((a, i) => names.push({name: a.name, agent: i, lower: a.name.toLowerCase()}));
    head.nodes.forEach((n, k) => names.push({name: n.name, node: k, lower: n.name.toLowerCase()}));
    let found = [], chosen = 0;
    const show = () => {
      const q = box.value.trim().toLowerCase();
      found = [];
      if (q) {
        const first = [], then = [];
        for (const n of names) {
          if (n.lower.startsWith(q)) first.push(n);
          else if (n.lower.includes(q)) then.push(n);
          if (first.length >= 12) break;
        }
        found = first.concat(then).slice(0, 12);
      }
      chosen = 0;
      list.replaceChildren(...found.map((n, j) => {
        const item = document.createElement("div");
        item.className = "match" + (j === chosen ? " chosen" : "");
        item.append(nameElement(n.name), n.agent !== undefined ? "" : " (node)");
        item.addEventListener("mousedown", (e) => { e.preventDefault(); pick(n); });
        return item;
      }));
      list.hidden = found.length === 0;
    };
    const pick = (n) => {
      box.value = n.name;
      list.hidden = true;
      findName(n);
    };
    box.addEventListener("input", show);
    box.addEventListener("keydown", (e) => {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        if (!found.length) return;
        chosen = (chosen + (e.key === "ArrowDown" ? 1 : found.length - 1)) % found.length;
        [...list.children].forEach((c, j) => c.classList.toggle("chosen", j === chosen));
      } else if (e.key === "Enter") {
        e.preventDefault();
        if (found[chosen]) pick(found[chosen]);
      } else if (e.key === "Escape") {
        list.hidden = true;
      }
    });
    box.addEventListener("blur", () => { list.hidden = true; });
  }
}
