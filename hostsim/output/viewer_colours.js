// The colours of a viewer page (viewer_page.js): agents by their first behavior's family, in the
// hue the run gives its class (formation blues, pursuit oranges, others greens), each agent its
// own shade within it; the nodes the behaviors follow by their role. And the legend that names
// them.
"use strict";

function makeViewerColours(head) {
  const A = head.agents.length;
  const leaderColour = [245, 245, 235], targetColour = [245, 97, 158], plainColour = [140, 145, 153];
  function hsl(h, s, l) {
    h = (((h % 360) + 360) % 360) / 360;
    const q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    const f = (t) => {
      if (t < 0) t += 1;
      if (t > 1) t -= 1;
      if (t < 1 / 6) return p + (q - p) * 6 * t;
      if (t < 1 / 2) return q;
      if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
      return p;
    };
    return [f(h + 1 / 3), f(h), f(h - 1 / 3)].map((v) => Math.round(v * 255));
  }
  const css = (c, alpha) => alpha === undefined ? `rgb(${c[0]},${c[1]},${c[2]})`
                                                : `rgba(${c[0]},${c[1]},${c[2]},${alpha})`;
  const behaviorHue = [];
  {
    const perClass = {};
    head.behaviors.forEach((b, i) => {
      const k = perClass[b.class] = (perClass[b.class] ?? -1) + 1;
      behaviorHue[i] = b.hue + 47 * k;
    });
  }
  const agentColour = new Array(A);
  const agentCss = new Array(A);
  // Agents of one colour are drawn together: in a crowd the shades are fewer than the agents.
  const groups = [], agentGroup = new Int32Array(A);
  {
    const members = {};
    head.agents.forEach((a, i) => {
      const b = a.behaviors.length ? a.behaviors[0] : -1;
      (members[b] = members[b] || []).push(i);
    });
    for (const key of Object.keys(members)) {
      const b = Number(key), list = members[key];
      list.forEach((agent, j) => {
        if (b < 0) {
          agentColour[agent] = [158, 163, 173];
        } else {
          // Golden-ratio steps spread the shades over the family's band of hues.
          let u = list.length > 1 ? (j * 0.6180339887) % 1 : 0.5;
          if (list.length > 48) u = Math.floor(u * 16) / 15;
          const light = [0.6, 0.72, 0.5][j % 3];
          agentColour[agent] = hsl(behaviorHue[b] - 32 + 64 * u, 0.82, light);
        }
        agentCss[agent] = css(agentColour[agent]);
      });
    }
    const byCss = new Map();
    for (let i = 0; i < A; ++i) {
      if (!byCss.has(agentCss[i])) {
        byCss.set(agentCss[i], groups.length);
        groups.push({css: agentCss[i], colour: agentColour[i], members: [], series: []});
      }
      agentGroup[i] = byCss.get(agentCss[i]);
      groups[agentGroup[i]].members.push(i);
    }
  }
  const nodeColour = head.nodes.map((n) =>
    !n.role ? plainColour : n.role.startsWith("leader") ? leaderColour : targetColour);
  return {hsl, css, behaviorHue, agentColour, agentCss, groups, agentGroup, nodeColour};
}

// The legend: the behaviors with their agents, the followed nodes and agents with their roles,
// and the marks (`run`: the head and the colours).
function makeViewerLegend(run) {
  const {head, hsl, css, behaviorHue, agentCss, nodeColour} = run;
  const $ = (id) => document.getElementById(id);
  const legend = $("legend");
  // A row: its swatch, then the name, isolated, and the words after it, cut with an ellipsis
  // when the row is too long for the legend (the whole row on pointing).
  const row = (colour, name, after, dashed) => {
    const r = document.createElement("div");
    r.className = "row";
    const sw = document.createElement("span");
    sw.className = "sw";
    sw.style.background = dashed
        ? `repeating-linear-gradient(90deg, ${colour} 0 5px, transparent 5px 8px)` : colour;
    const t = document.createElement("span");
    t.className = "text";
    t.append(nameElement(name), after);
    r.title = isolatable(name) + after;
    r.append(sw, t);
    legend.append(r);
  };
  head.behaviors.forEach((b, i) => {
    const count = head.agents.filter((a) => a.behaviors.includes(i)).length;
    if (!count) return;
    row(css(hsl(behaviorHue[i], 0.82, 0.6)), b.name,
        ` (${b.kind}), ${count} agent${count === 1 ? "" : "s"}`);
  });
  head.nodes.forEach((n, k) => {
    if (n.role) row(css(nodeColour[k]), n.name, ` (${isolatable(n.role)})`, true);
  });
  head.agents.forEach((a, i) => {
    if (a.role) row(agentCss[i], a.name, ` (${isolatable(a.role)})`);
  });
  if (head.series.some((s) => s.kind === "place")) row("#c5c9cf", "", "○ a follower's place");
  if (head.series.some((s) => s.kind === "target")) row("#c5c9cf", "", "× a pursuer's goal");
  if (head.patterns.some((p) => p.length) || head.stamps.length || head.anyExtras)
    row("#c5c9cf", "", "helpers: as the behaviors drew them");
}
