// Plays back one run of hostsim: the top view of every frame and the distances
// against the frame. The run's data sits in the page's script elements:
// run-head (JSON) and base64 of little-endian arrays (see viewer.h).
"use strict";
// A page that cannot show its run says why, instead of staying blank.
window.addEventListener("error", (e) => {
  const failure = document.getElementById("failure");
  failure.textContent = `This page cannot show the run: ${e.message}`;
  failure.hidden = false;
});
(function () {
  // ------------------------------------------------------------ the data
  const head = JSON.parse(document.getElementById("run-head").textContent);

  // One array, from the script elements that hold it piece by piece.
  function bytesOf(name) {
    const parts = [];
    for (const element of document.querySelectorAll(`script[data-array="${name}"]`)) {
      const text = element.textContent;
      element.remove();  // the text is no longer needed once decoded
      parts.push(decodeBase64(text));
    }
    if (parts.length === 1) return parts[0];
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }
  function decodeBase64(text) {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) out[i] = binary.charCodeAt(i);
    return out;
  }

  const A = head.agents.length;   // agents
  const N = head.nodes.length;    // nodes the run does not move
  const S = head.series.length;   // measured series: followers and pursuers
  const F = head.frames;          // frames on record, from head.start
  const start = head.start;
  const pos = new Float32Array(bytesOf("pos").buffer);         // [F][A][x, y]
  const heading = bytesOf("heading");                           // [F][A], 256 steps a turn
  const speed = new Uint16Array(bytesOf("speed").buffer);       // [F][A], of the speed limit
  const nodePos = new Float32Array(bytesOf("nodes").buffer);    // [F][N][x, y]
  const distance = new Float32Array(bytesOf("distance").buffer); // [S][F]
  const goal = new Uint16Array(bytesOf("goal").buffer);         // [F][S][dx, dy], half

  const halfTable = new Float32Array(65536);
  for (let h = 0; h < 65536; ++h) {
    const sign = h & 0x8000 ? -1 : 1;
    const e = (h >> 10) & 31, m = h & 1023;
    halfTable[h] = e === 0 ? sign * m * 5.960464477539063e-8
                 : e === 31 ? (m ? NaN : sign * Infinity)
                 : sign * (1 + m / 1024) * Math.pow(2, e - 15);
  }

  // ------------------------------------------------------------ colours
  // Agents by their first behavior's family, in the hue the run gives its class
  // (formation blues, pursuit oranges, others greens), each agent its own shade
  // within it.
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

  const seriesOfAgent = Array.from({length: A}, () => []);
  head.series.forEach((s, k) => {
    seriesOfAgent[s.agent].push(k);
    groups[agentGroup[s.agent]].series.push(k);
  });

  // ------------------------------------------------------------ state
  const state = {
    frame: 0,          // index from the start frame
    playing: false,
    speed: 1,          // times 30 frames a second
    trail: 30,
    scale: 1, ox: 0, oy: 0,  // screen = (ox + scale x, oy - scale y), in CSS pixels
    fitted: true,      // the view is as Fit left it
    hover: -1,         // agent pointed at
    selected: -1,      // agent selected
  };
  const drawnX = new Float32Array(A).fill(NaN), drawnY = new Float32Array(A).fill(NaN);

  const $ = (id) => document.getElementById(id);
  const view = $("view"), ctx = view.getContext("2d");
  const scrub = $("scrub"), frameOut = $("frame"), tip = $("tip");
  $("title").replaceChildren(nameElement(head.scene));
  document.title = "\u2068" + isolatable(head.scene) + "\u2069 — hostsim viewer";
  $("subtitle").textContent = `frames ${start} to ${start + F - 1}, ${A} agents, ` +
      `${N} other node${N === 1 ? "" : "s"}`;
  $("frame-of").textContent = `of ${start} to ${start + F - 1}`;
  scrub.max = String(Math.max(F - 1, 0));
  if (A > 2000) {
    // Long trails of a crowd slow the playing down.
    state.trail = 10;
    $("trail").value = "10";
  }

  const alive = (i, f) => start + f <= head.agents[i].last;
  const nodeAlive = (k, f) => start + f <= head.nodes[k].last;
  const ax = (i, f) => pos[(f * A + i) * 2], ay = (i, f) => pos[(f * A + i) * 2 + 1];
  const nx = (k, f) => nodePos[(f * N + k) * 2], ny = (k, f) => nodePos[(f * N + k) * 2 + 1];
  const toX = (x) => state.ox + state.scale * x, toY = (y) => state.oy - state.scale * y;

  // ------------------------------------------------------------ the view
  const bounds = (() => {
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    const add = (x, y) => {
      if (!(isFinite(x) && isFinite(y))) return;
      if (x < x0) x0 = x; if (x > x1) x1 = x;
      if (y < y0) y0 = y; if (y > y1) y1 = y;
    };
    for (let f = 0; f < F; ++f) {
      for (let i = 0; i < A; ++i) if (alive(i, f)) add(ax(i, f), ay(i, f));
      for (let k = 0; k < N; ++k) if (nodeAlive(k, f)) add(nx(k, f), ny(k, f));
    }
    if (x0 > x1) { x0 = -10; x1 = 10; y0 = -10; y1 = 10; }
    return {x0, y0, x1, y1};
  })();

  function viewSize() { return {w: view.clientWidth, h: view.clientHeight}; }

  // The narrowest span of the world the view shows: far from the origin, a span finer than a
  // part in a million of the coordinates would only show their rounding.
  const far = Math.max(Math.abs(bounds.x0), Math.abs(bounds.x1), Math.abs(bounds.y0),
                       Math.abs(bounds.y1));
  const finestSpan = Math.max(1e-4, far * 1e-6);
  // The scales a fitted view may be zoomed to: in to the finest span across the view, out to a
  // thousandth of the fitted scale.
  let fittedScale = 1;
  function clampScale(scale) {
    const {w, h} = viewSize();
    const most = Math.max(Math.min(w, h), 1) / finestSpan;
    return Math.min(Math.max(scale, fittedScale / 1000), Math.max(most, fittedScale));
  }

  function fit() {
    const {w, h} = viewSize(), margin = 30;
    const bw = Math.max(bounds.x1 - bounds.x0, finestSpan),
          bh = Math.max(bounds.y1 - bounds.y0, finestSpan);
    state.scale = fittedScale =
        Math.max(Math.min((w - 2 * margin) / bw, (h - 2 * margin) / bh), 1e-30);
    state.ox = w / 2 - state.scale * (bounds.x0 + bounds.x1) / 2;
    state.oy = h / 2 + state.scale * (bounds.y0 + bounds.y1) / 2;
    state.fitted = true;
  }

  function niceStep(raw) {
    if (!(raw > 0) || !isFinite(raw)) return 1;
    const p = Math.pow(10, Math.floor(Math.log10(raw)));
    const m = raw / p;
    return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * p;
  }

  // Calls line(g) for the whole multiples g of `step` in [lo, hi], counted rather than added
  // up, so that it ends for any coordinates: none where the step is lost in their rounding.
  function gridLines(lo, hi, step, line) {
    const first = Math.ceil(lo / step), last = Math.floor(hi / step);
    if (!isFinite(first) || !isFinite(last) || last - first > 1000) return;
    if (lo + step === lo || hi + step === hi) return;
    for (let n = 0; first + n <= last; ++n) line((first + n) * step);
  }

  function drawGrid(w, h) {
    const step = niceStep(80 / state.scale);
    const wx0 = -state.ox / state.scale, wx1 = (w - state.ox) / state.scale;
    const wy1 = state.oy / state.scale, wy0 = (state.oy - h) / state.scale;
    ctx.lineWidth = 1;
    ctx.strokeStyle = "#232930";
    ctx.beginPath();
    gridLines(wx0, wx1, step, (gx) => {
      const x = Math.round(toX(gx)) + 0.5;
      ctx.moveTo(x, 0); ctx.lineTo(x, h);
    });
    gridLines(wy0, wy1, step, (gy) => {
      const y = Math.round(toY(gy)) + 0.5;
      ctx.moveTo(0, y); ctx.lineTo(w, y);
    });
    ctx.stroke();
    // Scale bar.
    const px = step * state.scale;
    ctx.strokeStyle = "#c5c9cf";
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(16, h - 28); ctx.lineTo(16 + px, h - 28);
    ctx.moveTo(16, h - 33); ctx.lineTo(16, h - 23);
    ctx.moveTo(16 + px, h - 33); ctx.lineTo(16 + px, h - 23);
    ctx.stroke();
    ctx.fillStyle = "#c5c9cf";
    ctx.font = "11px DejaVu Sans, Verdana, sans-serif";
    const length = step >= 1e6 || step < 1e-3 ? step.toExponential(0) : String(+step.toPrecision(3));
    ctx.fillText(`${length} units`, 22 + px, h - 24);
  }

  function arrowhead(x, y, angle, length, width) {
    // The tip ahead and the two back corners, so that the centroid is the agent's position.
    const c = Math.cos(angle), s = Math.sin(angle);
    const tipX = (2 / 3) * length, backX = -(1 / 3) * length, half = width / 2;
    ctx.moveTo(x + c * tipX, y - s * tipX);
    ctx.lineTo(x + c * backX - s * half, y - (s * backX + c * half));
    ctx.lineTo(x + c * backX + s * half, y - (s * backX - c * half));
    ctx.closePath();
  }

  function draw() {
    const dpr = window.devicePixelRatio || 1;
    const {w, h} = viewSize();
    if (view.width !== Math.round(w * dpr) || view.height !== Math.round(h * dpr)) {
      view.width = Math.round(w * dpr);
      view.height = Math.round(h * dpr);
    }
    // Cleared whole, so that the browser can drop what it had not drawn yet of earlier frames.
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, view.width, view.height);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.fillStyle = "#14171c";
    ctx.fillRect(0, 0, w, h);
    drawGrid(w, h);
    const f = state.frame;
    const dim = state.selected >= 0;

    // Paths of the nodes the run does not move, dashed where a behavior follows them.
    for (let k = 0; k < N; ++k) {
      const last = Math.min(F - 1, head.nodes[k].last - start);
      if (last < 0) continue;
      ctx.setLineDash(head.nodes[k].role ? [6, 4] : []);
      ctx.strokeStyle = css(nodeColour[k], 0.55);
      ctx.lineWidth = 1.2;
      ctx.beginPath();
      for (let g = 0; g <= last; ++g) {
        if (g === 0) ctx.moveTo(toX(nx(k, g)), toY(ny(k, g)));
        else ctx.lineTo(toX(nx(k, g)), toY(ny(k, g)));
      }
      ctx.stroke();
    }
    ctx.setLineDash([]);

    // Trails of the last frames.
    const from = Math.max(0, f - state.trail);
    const trail = (i) => {
      ctx.moveTo(toX(ax(i, from)), toY(ay(i, from)));
      for (let g = from + 1; g <= f; ++g) ctx.lineTo(toX(ax(i, g)), toY(ay(i, g)));
    };
    if (state.trail > 0 && f > from) {
      // One-pixel lines are the browser's fastest; a crowd needs them.
      ctx.lineWidth = A > 2000 ? 1 : 1.4;
      for (const group of groups) {
        ctx.strokeStyle = group.css;
        ctx.globalAlpha = dim ? 0.15 : 0.55;
        ctx.beginPath();
        for (const i of group.members) if (alive(i, f) && i !== state.selected) trail(i);
        ctx.stroke();
      }
      ctx.globalAlpha = 1;
      if (state.selected >= 0 && alive(state.selected, f)) {
        ctx.strokeStyle = agentCss[state.selected];
        ctx.lineWidth = 2;
        ctx.beginPath();
        trail(state.selected);
        ctx.stroke();
      }
    }

    // Each follower's place and each pursuer's goal at this frame, with a line to its agent.
    ctx.lineWidth = 1;
    const mark = (k) => {
      const s = head.series[k];
      if (!alive(s.agent, f)) return;
      const dx = halfTable[goal[(f * S + k) * 2]], dy = halfTable[goal[(f * S + k) * 2 + 1]];
      if (!(isFinite(dx) && isFinite(dy))) return;
      const x = toX(ax(s.agent, f)), y = toY(ay(s.agent, f));
      const gx = toX(ax(s.agent, f) + dx), gy = toY(ay(s.agent, f) + dy);
      ctx.moveTo(x, y); ctx.lineTo(gx, gy);
      if (s.kind === "place") {
        ctx.moveTo(gx + 3.5, gy);
        ctx.arc(gx, gy, 3.5, 0, 2 * Math.PI);
      } else {
        ctx.moveTo(gx - 3.5, gy - 3.5); ctx.lineTo(gx + 3.5, gy + 3.5);
        ctx.moveTo(gx - 3.5, gy + 3.5); ctx.lineTo(gx + 3.5, gy - 3.5);
      }
    };
    for (const group of groups) {
      if (!group.series.length) continue;
      ctx.strokeStyle = group.css;
      ctx.globalAlpha = dim ? 0.2 : 0.85;
      ctx.beginPath();
      for (const k of group.series) if (head.series[k].agent !== state.selected) mark(k);
      ctx.stroke();
    }
    ctx.globalAlpha = 1;
    if (state.selected >= 0) {
      ctx.strokeStyle = agentCss[state.selected];
      ctx.beginPath();
      for (const k of seriesOfAgent[state.selected]) mark(k);
      ctx.stroke();
    }

    // Followed and other nodes where they stand.
    for (let k = 0; k < N; ++k) {
      if (!nodeAlive(k, f)) continue;
      const x = toX(nx(k, f)), y = toY(ny(k, f));
      ctx.beginPath();
      ctx.arc(x, y, head.nodes[k].role ? 6 : 4.5, 0, 2 * Math.PI);
      ctx.fillStyle = css(nodeColour[k]);
      ctx.fill();
      ctx.lineWidth = 1.5;
      ctx.strokeStyle = "#14171c";
      ctx.stroke();
    }

    // The agents, along their heading; the selected one last and larger.
    drawnX.fill(NaN);
    drawnY.fill(NaN);
    const size = A > 2000 ? 7 : 11;
    ctx.lineWidth = 1;
    for (let i = 0; i < A; ++i) {
      if (!alive(i, f)) continue;
      drawnX[i] = toX(ax(i, f));
      drawnY[i] = toY(ay(i, f));
    }
    for (const group of groups) {
      ctx.beginPath();
      for (const i of group.members) {
        if (!alive(i, f) || i === state.selected) continue;
        arrowhead(drawnX[i], drawnY[i], heading[f * A + i] * (Math.PI / 128), size, size * 0.62);
      }
      ctx.fillStyle = group.css;
      ctx.globalAlpha = dim ? 0.35 : 1;
      ctx.fill();
      if (A <= 2000) {
        ctx.strokeStyle = "#0d0f12";
        ctx.stroke();
      }
    }
    ctx.globalAlpha = 1;
    // Agents that others follow get a white edge.
    for (let i = 0; i < A; ++i) {
      if (!head.agents[i].role || !alive(i, f) || i === state.selected) continue;
      ctx.beginPath();
      arrowhead(drawnX[i], drawnY[i], heading[f * A + i] * (Math.PI / 128), size, size * 0.62);
      ctx.strokeStyle = "#ffffff";
      ctx.stroke();
    }
    if (state.selected >= 0 && alive(state.selected, f)) {
      const i = state.selected;
      ctx.beginPath();
      arrowhead(drawnX[i], drawnY[i], heading[f * A + i] * (Math.PI / 128), 17, 11);
      ctx.fillStyle = agentCss[i];
      ctx.fill();
      ctx.lineWidth = 2;
      ctx.strokeStyle = "#ffffff";
      ctx.stroke();
    }
    if (state.hover >= 0 && alive(state.hover, f)) {
      ctx.beginPath();
      ctx.arc(drawnX[state.hover], drawnY[state.hover], 10, 0, 2 * Math.PI);
      ctx.lineWidth = 1.5;
      ctx.strokeStyle = "#ffffffcc";
      ctx.stroke();
    }
  }

  // ------------------------------------------------------------ the plots
  const plotter = makeViewerPlots(
      {head, F, start, distance, groups, agentColour, agentCss, css, niceStep, state,
       container: $("plots")},
      {redraw, showTip, hideTip, nameHtml, fmt, select, pause, setFrame});

  // ------------------------------------------------------------ legend, tip
  {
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
  }

  function fmt(v) {
    if (!isFinite(v)) return "–";
    return Math.abs(v) >= 100 ? v.toFixed(1) : Math.abs(v) >= 1 ? v.toFixed(2) : v.toFixed(3);
  }

  function agentText(i) {
    const a = head.agents[i], f = state.frame;
    const uses = a.behaviors.map((b) => {
      const behavior = head.behaviors[b];
      return `${nameHtml(behavior.name)} (${escapeHtml(behavior.kind)})`;
    });
    const lines = [`<b>${nameHtml(a.name)}</b>`,
                   `<span class="dim">behavior</span> ${uses.join(", ") || "none"}`];
    const sp = (speed[f * A + i] / 65535) * a.speedLimit;
    lines.push(`<span class="dim">speed</span> ${fmt(sp)} <span class="dim">of ${fmt(a.speedLimit)}` +
               ` a frame</span>`);
    for (const k of seriesOfAgent[i]) {
      const what = head.series[k].kind === "place" ? "distance to its place"
                                                   : "distance to its target";
      lines.push(`<span class="dim">${what}</span> ${fmt(distance[k * F + f])}`);
    }
    if (a.role) lines.push(`<span class="dim">${nameHtml(a.role)}</span>`);
    lines.push(`<span class="dim">frame ${start + f}</span>`);
    return lines.join("<br>");
  }

  function escapeHtml(s) {
    return String(s).replace(/[&<>"]/g, (c) => ({"&": "&amp;", "<": "&lt;", ">": "&gt;",
                                                  '"': "&quot;"})[c]);
  }
  // A name as a piece of text whose order it cannot change, whatever direction controls it
  // holds (U+202E reverses what follows): inside an isolate (<bdi>, or U+2068 ... U+2069),
  // which ends whatever the name began, less any U+2069 of its own that would close the
  // isolate early.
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

  function showTip(html, clientX, clientY) {
    tip.innerHTML = html;
    tip.hidden = false;
    const r = tip.getBoundingClientRect();
    let x = clientX + 14, y = clientY + 14;
    if (x + r.width > window.innerWidth - 4) x = clientX - 14 - r.width;
    if (y + r.height > window.innerHeight - 4) y = clientY - 14 - r.height;
    tip.style.left = `${Math.max(4, x)}px`;
    tip.style.top = `${Math.max(4, y)}px`;
  }
  function hideTip() { tip.hidden = true; }

  function agentNear(x, y, radius) {
    let best = -1, bestDist = radius;
    for (let i = 0; i < A; ++i) {
      const d = Math.hypot(drawnX[i] - x, drawnY[i] - y);
      if (d < bestDist) { bestDist = d; best = i; }
    }
    return best;
  }

  function nodeNear(x, y, radius) {
    let best = -1, bestDist = radius;
    for (let k = 0; k < N; ++k) {
      if (!nodeAlive(k, state.frame)) continue;
      const d = Math.hypot(toX(nx(k, state.frame)) - x, toY(ny(k, state.frame)) - y);
      if (d < bestDist) { bestDist = d; best = k; }
    }
    return best;
  }

  // ------------------------------------------------------------ frames, playing
  let pending = false;
  function redraw() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      renderNow();
    });
  }
  function renderNow() {
    draw();
    if (pointer) pointAt(pointer.clientX, pointer.clientY);
    plotter.draw();
    frameOut.textContent = String(start + state.frame);
    scrub.value = String(state.frame);
    $("play").innerHTML = state.playing ? "&#10074;&#10074;" : "&#9654;";
  }

  function setFrame(index) {
    state.frame = Math.max(0, Math.min(F - 1, Math.round(index)));
    renderNow();
  }

  let playClock = 0, playFrom = 0;
  function tick(now) {
    if (!state.playing) return;
    const target = playFrom + ((now - playClock) / 1000) * 30 * state.speed;
    if (target >= F - 1) {
      state.playing = false;
      setFrame(F - 1);
      return;
    }
    if (Math.floor(target) !== state.frame) setFrame(Math.floor(target));
    requestAnimationFrame(tick);
  }
  function play() {
    if (state.playing || F < 2) return;
    if (state.frame >= F - 1) state.frame = 0;
    state.playing = true;
    playClock = performance.now();
    playFrom = state.frame;
    renderNow();
    requestAnimationFrame(tick);
  }
  function pause() {
    state.playing = false;
    renderNow();
  }
  function restartClock() {
    playClock = performance.now();
    playFrom = state.frame;
  }

  function select(agent) {
    state.selected = agent;
    plotter.renderLayers();
    renderNow();
  }

  // ------------------------------------------------------------ input
  $("play").addEventListener("click", () => (state.playing ? pause() : play()));
  $("back").addEventListener("click", () => { pause(); setFrame(state.frame - 1); });
  $("next").addEventListener("click", () => { pause(); setFrame(state.frame + 1); });
  scrub.addEventListener("input", () => {
    setFrame(Number(scrub.value));
    if (state.playing) restartClock();
  });
  $("speed").addEventListener("change", (e) => {
    state.speed = Number(e.target.value);
    restartClock();
  });
  $("trail").addEventListener("change", (e) => { state.trail = Number(e.target.value); redraw(); });
  $("fit").addEventListener("click", () => { fit(); redraw(); });
  document.addEventListener("keydown", (e) => {
    if (e.target instanceof HTMLSelectElement) return;
    if (e.key === " ") { e.preventDefault(); state.playing ? pause() : play(); }
    else if (e.key === "ArrowLeft") { e.preventDefault(); pause(); setFrame(state.frame - 1); }
    else if (e.key === "ArrowRight") { e.preventDefault(); pause(); setFrame(state.frame + 1); }
  });

  let drag = null;
  view.addEventListener("mousedown", (e) => {
    drag = {x: e.clientX, y: e.clientY, ox: state.ox, oy: state.oy, moved: false};
  });
  window.addEventListener("mousemove", (e) => {
    if (drag) {
      const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
      if (Math.abs(dx) + Math.abs(dy) > 3) {
        drag.moved = true;
        view.classList.add("panning");
      }
      if (drag.moved) {
        state.ox = drag.ox + dx;
        state.oy = drag.oy + dy;
        state.fitted = false;
        pointer = null;
        hideTip();
        redraw();
        return;
      }
    }
  });
  window.addEventListener("mouseup", (e) => {
    if (drag && !drag.moved && e.target === view) {
      const r = view.getBoundingClientRect();
      const i = agentNear(e.clientX - r.left, e.clientY - r.top, 12);
      select(i === state.selected ? -1 : i);
    }
    drag = null;
    view.classList.remove("panning");
  });
  // What lies under the pointer in the view; again after each change of frame.
  let pointer = null;
  function pointAt(clientX, clientY) {
    const r = view.getBoundingClientRect();
    const x = clientX - r.left, y = clientY - r.top;
    const i = agentNear(x, y, 12);
    if (i !== state.hover) {
      state.hover = i;
      redraw();
    }
    if (i >= 0) return showTip(agentText(i), clientX, clientY);
    const k = nodeNear(x, y, 10);
    if (k >= 0) {
      const n = head.nodes[k];
      return showTip(`<b>${nameHtml(n.name)}</b><br><span class="dim">` +
                     `${n.role ? nameHtml(n.role) : "node"}</span>`, clientX, clientY);
    }
    hideTip();
  }
  view.addEventListener("mousemove", (e) => {
    if (drag && drag.moved) return;
    pointer = {clientX: e.clientX, clientY: e.clientY};
    pointAt(e.clientX, e.clientY);
  });
  view.addEventListener("mouseleave", () => {
    pointer = null;
    hideTip();
    if (state.hover >= 0) { state.hover = -1; redraw(); }
  });
  view.addEventListener("wheel", (e) => {
    e.preventDefault();
    const r = view.getBoundingClientRect();
    const x = e.clientX - r.left, y = e.clientY - r.top;
    // A turn of the wheel zooms by at most 4 times, and the zoom stays within its bounds.
    const wanted = Math.pow(1.0015, -Math.max(-1000, Math.min(1000, e.deltaY)));
    const scale = clampScale(state.scale * wanted), k = scale / state.scale;
    state.ox = x - (x - state.ox) * k;
    state.oy = y - (y - state.oy) * k;
    state.scale = scale;
    state.fitted = false;
    redraw();
  }, {passive: false});

  // A fitted view fits again in the new size; a view zoomed or panned keeps its scale and the
  // point of the world at its centre.
  let resizeTimer = 0, lastSize = viewSize();
  window.addEventListener("resize", () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      const size = viewSize();
      if (state.fitted) {
        fit();
      } else {
        state.ox += (size.w - lastSize.w) / 2;
        state.oy += (size.h - lastSize.h) / 2;
      }
      lastSize = size;
      plotter.dropLayers();
      redraw();
    }, 60);
  });

  // ------------------------------------------------------------ for tests and scripts
  // Positions in the page's CSS pixels (client coordinates).
  window.hostsimViewer = {
    scene: head.scene,
    startFrame: start,
    frameCount: F,
    get frame() { return start + state.frame; },
    get playing() { return state.playing; },
    get selected() { return state.selected >= 0 ? head.agents[state.selected].name : null; },
    setFrame(frame) { setFrame(frame - start); },
    play, pause,
    select(name) { select(head.agents.findIndex((a) => a.name === name)); },
    worldToClient(x, y) {
      const r = view.getBoundingClientRect();
      return [r.left + toX(x), r.top + toY(y)];
    },
    // Where each agent was drawn at the frame shown; null for agents not drawn.
    drawnAgents() {
      const r = view.getBoundingClientRect();
      return head.agents.map((a, i) => ({
        name: a.name,
        at: isFinite(drawnX[i]) ? [r.left + drawnX[i], r.top + drawnY[i]] : null,
        colour: agentColour[i],
      }));
    },
    // The view canvas's pixel under a client point, [r, g, b, a].
    pixelAt(clientX, clientY) {
      const r = view.getBoundingClientRect(), dpr = view.width / Math.max(r.width, 1);
      const x = Math.floor((clientX - r.left) * dpr), y = Math.floor((clientY - r.top) * dpr);
      return Array.from(ctx.getImageData(x, y, 1, 1).data);
    },
    plots: () => plotter.describe(),
    // A point of a series' line in client coordinates: agent name, kind, frame.
    plotPoint: (name, kind, frame) => plotter.pointOf(name, kind, frame - start),
    distance(name, kind, frame) {
      const k = head.series.findIndex((s) => s.kind === kind && head.agents[s.agent].name === name);
      return k < 0 ? null : distance[k * F + (frame - start)];
    },
    ready: true,
  };

  fit();
  renderNow();
})();
