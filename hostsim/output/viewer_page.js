// Plays back one run of hostsim and lets one inspect it: the top view of every frame with the
// helpers the behaviors drew, the distances against the frame, and for a selected agent what
// each behavior asked for. The run's data comes block by block (viewer_data.js); the first
// frames are drawn while the rest is read.
"use strict";
// A page that cannot show its run says why, instead of staying blank.
function hostsimFailure(message) {
  const failure = document.getElementById("failure");
  failure.textContent = `This page cannot show the run: ${message}`;
  failure.hidden = false;
}
window.addEventListener("error", (e) => hostsimFailure(e.message));
(function () {
  const $ = (id) => document.getElementById(id);
  const head = JSON.parse($("run-head").textContent);
  const A = head.agents.length;   // agents
  const N = head.nodes.length;    // nodes the run does not move
  const S = head.series.length;   // measured series: followers and pursuers
  const F = head.frames;          // frames on record, from head.start
  const start = head.start;
  const opened = performance.now();

  const data = makeViewerData(head, framesArrived, allArrived, (e) => hostsimFailure(e.message));
  const C = data.C, firstSlot = data.firstSlot;
  const fields = data.fields;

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
  // A colour the behaviors drew in (0 to 1 a channel).
  const drawnCss = (c) => css(c.map((v) => Math.round(Math.min(Math.max(v, 0), 1) * 255)));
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
  // The call slot of each series: its agent's call of its behavior.
  const slotOfSeries = new Int32Array(S);
  head.series.forEach((s, k) => {
    seriesOfAgent[s.agent].push(k);
    groups[agentGroup[s.agent]].series.push(k);
    slotOfSeries[k] = firstSlot[s.agent] + head.agents[s.agent].behaviors.indexOf(s.behavior);
  });

  // ------------------------------------------------------------ state
  const state = {
    frame: 0,          // index from the start frame
    playing: false,
    speed: 1,          // times 30 frames a second
    trail: 30,
    step: 1,           // frames a step goes
    scale: 1, ox: 0, oy: 0,  // screen = (ox + scale x, oy - scale y), in CSS pixels
    fitted: true,      // the view is as Fit left it
    follow: false,     // the selected agent kept at the centre
    helpers: true,     // the behaviors' helpers drawn
    loop: false, loopFrom: 0, loopTo: Math.max(F - 1, 0),
    hover: -1,         // agent pointed at
    selected: -1,      // agent selected
    marked: -1,        // node found by the search, ringed
  };
  const drawnX = new Float32Array(A).fill(NaN), drawnY = new Float32Array(A).fill(NaN);

  const view = $("view"), ctx = view.getContext("2d");
  const scrub = $("scrub"), frameBox = $("frame"), tip = $("tip");
  $("title").replaceChildren(nameElement(head.scene));
  document.title = "\u2068" + isolatable(head.scene) + "\u2069 — hostsim viewer";
  $("subtitle").textContent = `frames ${start} to ${start + F - 1}, ${A} agents, ` +
      `${N} other node${N === 1 ? "" : "s"}`;
  $("frame-of").textContent = `of ${start} to ${start + F - 1}`;
  scrub.max = String(Math.max(F - 1, 0));
  frameBox.min = String(start);
  frameBox.max = String(start + F - 1);
  $("loop-from").value = String(start);
  $("loop-to").value = String(start + F - 1);
  if (A > 2000) {
    // Long trails of a crowd slow the playing down.
    state.trail = 10;
    $("trail").value = "10";
  }

  const loaded = () => data.loaded;
  // Each agent's last frame on record, from the first shown.
  const lastOf = new Int32Array(A);
  head.agents.forEach((a, i) => { lastOf[i] = a.last - start; });
  const alive = (i, f) => f <= lastOf[i] && f < data.loaded;
  const nodeAlive = (k, f) => f < data.loaded && start + f <= head.nodes[k].last;
  const ax = (i, f) => data.px[f * A + i], ay = (i, f) => data.py[f * A + i];
  const nx = (k, f) => data.nx[f * N + k], ny = (k, f) => data.ny[f * N + k];
  const toX = (x) => state.ox + state.scale * x, toY = (y) => state.oy - state.scale * y;
  const STEER_FORCE = 1, STEER_GOAL = 2, STEER_SPEED = 4, NO_CALL = 255;

  // ------------------------------------------------------------ the view
  const bounds = head.bounds ? {x0: head.bounds[0], y0: head.bounds[1], x1: head.bounds[2],
                                y1: head.bounds[3]}
                             : {x0: -10, y0: -10, x1: 10, y1: 10};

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

  function fittedView() {
    const {w, h} = viewSize(), margin = 30;
    const bw = Math.max(bounds.x1 - bounds.x0, finestSpan),
          bh = Math.max(bounds.y1 - bounds.y0, finestSpan);
    return Math.max(Math.min((w - 2 * margin) / bw, (h - 2 * margin) / bh), 1e-30);
  }
  function fit() {
    const {w, h} = viewSize();
    state.scale = fittedScale = fittedView();
    state.ox = w / 2 - state.scale * (bounds.x0 + bounds.x1) / 2;
    state.oy = h / 2 + state.scale * (bounds.y0 + bounds.y1) / 2;
    state.fitted = true;
  }
  // The world point at the view's centre, and putting one there.
  function centre() {
    const {w, h} = viewSize();
    return [(w / 2 - state.ox) / state.scale, (state.oy - h / 2) / state.scale];
  }
  function centreOn(x, y) {
    const {w, h} = viewSize();
    if (!(isFinite(x) && isFinite(y))) return;
    state.ox = w / 2 - state.scale * x;
    state.oy = h / 2 + state.scale * y;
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

  // What does not change from frame to frame, drawn once for a view: the background, the grid,
  // the scale bar and the nodes' paths.
  let backdrop = null, backdropKey = "";
  function drawBackdrop(w, h, dpr) {
    const key = [w, h, dpr, state.scale, state.ox, state.oy, data.loaded].join(" ");
    if (backdrop && key === backdropKey) return backdrop;
    backdropKey = key;
    backdrop = backdrop || document.createElement("canvas");
    backdrop.width = Math.round(w * dpr);
    backdrop.height = Math.round(h * dpr);
    // A crowd's pixels start from the backdrop's, read back at each change.
    const c = backdrop.getContext("2d", {willReadFrequently: A > 2000});
    c.setTransform(dpr, 0, 0, dpr, 0, 0);
    c.fillStyle = "#14171c";
    c.fillRect(0, 0, w, h);
    const step = niceStep(80 / state.scale);
    const wx0 = -state.ox / state.scale, wx1 = (w - state.ox) / state.scale;
    const wy1 = state.oy / state.scale, wy0 = (state.oy - h) / state.scale;
    c.lineWidth = 1;
    c.strokeStyle = "#232930";
    c.beginPath();
    gridLines(wx0, wx1, step, (gx) => {
      const x = Math.round(toX(gx)) + 0.5;
      c.moveTo(x, 0); c.lineTo(x, h);
    });
    gridLines(wy0, wy1, step, (gy) => {
      const y = Math.round(toY(gy)) + 0.5;
      c.moveTo(0, y); c.lineTo(w, y);
    });
    c.stroke();
    // Scale bar.
    const px = step * state.scale;
    c.strokeStyle = "#c5c9cf";
    c.lineWidth = 2;
    c.beginPath();
    c.moveTo(16, h - 28); c.lineTo(16 + px, h - 28);
    c.moveTo(16, h - 33); c.lineTo(16, h - 23);
    c.moveTo(16 + px, h - 33); c.lineTo(16 + px, h - 23);
    c.stroke();
    c.fillStyle = "#c5c9cf";
    c.font = "11px DejaVu Sans, Verdana, sans-serif";
    const length = step >= 1e6 || step < 1e-3 ? step.toExponential(0) : String(+step.toPrecision(3));
    c.fillText(`${length} units`, 22 + px, h - 24);
    // Paths of the nodes the run does not move, dashed where a behavior follows them.
    for (let k = 0; k < N; ++k) {
      const last = Math.min(data.loaded - 1, head.nodes[k].last - start);
      if (last < 0) continue;
      c.setLineDash(head.nodes[k].role ? [6, 4] : []);
      c.strokeStyle = css(nodeColour[k], 0.55);
      c.lineWidth = 1.2;
      c.beginPath();
      for (let g = 0; g <= last; ++g) {
        if (g === 0) c.moveTo(toX(nx(k, g)), toY(ny(k, g)));
        else c.lineTo(toX(nx(k, g)), toY(ny(k, g)));
      }
      c.stroke();
    }
    c.setLineDash([]);
    return backdrop;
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

  // Past a few thousand agents the agents and their trails are drawn pixel by pixel.
  const pixelCrowd = A > 2000 ? makeCrowdRaster({A, data, groups, lastOf, toX, toY, state}) : null;

  // Which agents have their marks and helpers drawn at this frame: all of them, unless more than
  // a few hundred would cover each other; then those clear of the ones before them on the
  // screen, and always the selected one.
  const kThinPast = 300, kThinCell = 26, kThinMost = 400;
  let thinned = null;  // by agent, 1: drawn; null: all
  function thinToView(f) {
    thinned = null;
    if (A <= kThinPast) return;
    thinned = new Uint8Array(A);
    const taken = new Set();
    let count = 0;
    for (let i = 0; i < A && count < kThinMost; ++i) {
      if (!isFinite(drawnX[i])) continue;
      const cx = Math.floor(drawnX[i] / kThinCell), cy = Math.floor(drawnY[i] / kThinCell);
      if (cx < -1 || cy < -1 || cx > 400 || cy > 400) continue;
      const key = cx * 1000 + cy;
      if (taken.has(key)) continue;
      taken.add(key);
      thinned[i] = 1;
      ++count;
    }
    if (state.selected >= 0) thinned[state.selected] = 1;
  }
  const shown = (i) => !thinned || thinned[i] === 1;

  // The helpers of frame f, as the behaviors drew them, in world units: goal spheres, force
  // vectors and the behaviors' own strokes; `agents` says whose (null: every agent's).
  function helpersAt(f, agents) {
    const out = {spheres: [], vectors: [], strokes: []};
    if (f < 0 || f >= data.loaded) return out;
    for (let i = 0; i < A; ++i) {
      if (!alive(i, f) || (agents && !agents(i))) continue;
      const x = ax(i, f), y = ay(i, f);
      for (let s = firstSlot[i]; s < firstSlot[i + 1]; ++s) {
        const k = f * C + s;
        const pattern = head.patterns[data.draw[k]];
        if (data.res[k] === NO_CALL || !pattern) continue;
        for (const p of pattern) {
          if (p.kind === "sphere")
            out.spheres.push({agent: i, x: fields.gx[k], y: fields.gy[k], radius: p.radius, colour: p.colour});
          else
            out.vectors.push({agent: i, from: [x, y], to: [Math.fround(x + fields.fx[k]),
                                                          Math.fround(y + fields.fy[k])],
                              colour: p.colour});
        }
      }
    }
    for (const e of data.extras[f] || []) {
      let i = 0;
      while (firstSlot[i + 1] <= e.slot) ++i;
      if (agents && !agents(i)) continue;
      if (e.kind === "sphere")
        out.spheres.push({agent: i, x: e.a[0], y: e.a[1], radius: e.radius, colour: e.colour});
      else
        out.vectors.push({agent: i, from: e.a, to: e.b, colour: e.colour});
    }
    const st = data.stamps[f];
    if (st) {
      for (let u = 0; u < st.id.length; ++u) {
        const stamp = head.stamps[st.id[u]], q = stamp.step;
        for (const stroke of stamp.strokes) {
          const points = [];
          for (let j = 0; j < stroke.xy.length; j += 2)
            points.push([st.x[u] + q * stroke.xy[j], st.y[u] + q * stroke.xy[j + 1]]);
          out.strokes.push({behavior: st.behavior[u], at: [st.x[u], st.y[u]], points,
                            colour: stroke.colour, closed: stroke.closed});
        }
      }
    }
    return out;
  }

  // The helpers drawn at the frame shown, for the page's callers.
  let drawnHelpers = {spheres: [], vectors: [], strokes: []};
  function drawHelpers(f) {
    const h = helpersAt(f, thinned ? shown : null);
    // In a crowd the behaviors' strokes are thinned by where they stand on the screen too.
    if (thinned && h.strokes.length > kThinMost) {
      const taken = new Set();
      h.strokes = h.strokes.filter((s) => {
        const key = Math.floor(toX(s.at[0]) / kThinCell) * 1000 + Math.floor(toY(s.at[1]) / kThinCell);
        if (taken.has(key) && !taken.has(`${key}:${s.at}`)) return false;
        taken.add(key);
        taken.add(`${key}:${s.at}`);
        return true;
      });
    }
    drawnHelpers = h;
    // Each on a light outline, so that dark colours show on the background; the strokes of one
    // kind and colour in one path.
    // With an agent selected, the others' helpers fade as the others do.
    const paths = new Map();
    const pathOf = (colour, width, agent) => {
      const faded = state.selected >= 0 && agent !== state.selected;
      const key = `${drawnCss(colour)} ${width} ${faded}`;
      if (!paths.has(key)) paths.set(key, {css: drawnCss(colour), width, faded, path: new Path2D()});
      return paths.get(key).path;
    };
    for (const s of h.strokes) {
      const p = pathOf(s.colour, 1.2, -1);
      s.points.forEach(([x, y], j) => (j ? p.lineTo(toX(x), toY(y)) : p.moveTo(toX(x), toY(y))));
      if (s.closed) p.closePath();
    }
    for (const s of h.spheres) {
      const r = Math.max(1.5, s.radius * state.scale);
      if (!isFinite(r) || r > 1e5) continue;
      const p = pathOf(s.colour, 1.3, s.agent), x = toX(s.x), y = toY(s.y);
      p.moveTo(x + r, y);
      p.arc(x, y, r, 0, 2 * Math.PI);
    }
    for (const v of h.vectors) {
      const x0 = toX(v.from[0]), y0 = toY(v.from[1]), x1 = toX(v.to[0]), y1 = toY(v.to[1]);
      const len = Math.hypot(x1 - x0, y1 - y0);
      if (!isFinite(len) || len > 1e6) continue;
      const p = pathOf(v.colour, 1.4, v.agent);
      p.moveTo(x0, y0); p.lineTo(x1, y1);
      if (len > 2) {
        const ux = (x1 - x0) / len, uy = (y1 - y0) / len, hd = Math.min(7, len * 0.45);
        p.moveTo(x1 - ux * hd - uy * hd * 0.5, y1 - uy * hd + ux * hd * 0.5);
        p.lineTo(x1, y1);
        p.lineTo(x1 - ux * hd + uy * hd * 0.5, y1 - uy * hd - ux * hd * 0.5);
      }
    }
    ctx.lineJoin = "round";
    for (const {css: colour, width, faded, path} of paths.values()) {
      ctx.globalAlpha = faded ? 0.2 : 1;
      ctx.strokeStyle = "rgba(255,255,255,0.3)";
      ctx.lineWidth = width + 2;
      ctx.stroke(path);
      ctx.strokeStyle = colour;
      ctx.lineWidth = width;
      ctx.stroke(path);
    }
    ctx.globalAlpha = 1;
  }

  function draw() {
    const dpr = window.devicePixelRatio || 1;
    const {w, h} = viewSize();
    if (view.width !== Math.round(w * dpr) || view.height !== Math.round(h * dpr)) {
      view.width = Math.round(w * dpr);
      view.height = Math.round(h * dpr);
    }
    const f = Math.min(state.frame, Math.max(data.loaded - 1, 0));
    // Following: the selected agent at the centre.
    if (state.follow && state.selected >= 0 && alive(state.selected, f)) {
      centreOn(ax(state.selected, f), ay(state.selected, f));
      state.fitted = false;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    const under = drawBackdrop(w, h, dpr);
    const size = A > 2000 ? 7 : 11;
    if (pixelCrowd && data.loaded > 0) pixelCrowd.draw(ctx, under, backdropKey, f, dpr, size);
    else ctx.drawImage(under, 0, 0);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    if (data.loaded === 0) return;
    const dim = state.selected >= 0;

    for (let i = 0; i < A; ++i) {
      if (!alive(i, f)) {
        drawnX[i] = drawnY[i] = NaN;
        continue;
      }
      drawnX[i] = toX(ax(i, f));
      drawnY[i] = toY(ay(i, f));
    }
    thinToView(f);

    // Trails of the last frames.
    const from = Math.max(0, f - state.trail);
    const trail = (i) => {
      ctx.moveTo(toX(ax(i, from)), toY(ay(i, from)));
      for (let g = from + 1; g <= f; ++g) ctx.lineTo(toX(ax(i, g)), toY(ay(i, g)));
    };
    if (state.trail > 0 && f > from) {
      ctx.lineWidth = 1.4;
      for (const group of pixelCrowd ? [] : groups) {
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
      if (!alive(s.agent, f) || !shown(s.agent)) return;
      let gx, gy;
      if (s.place !== undefined) {
        gx = data.plx[f * data.P + s.place];
        gy = data.ply[f * data.P + s.place];
      } else {
        const slot = f * C + slotOfSeries[k];
        if (data.res[slot] === NO_CALL || !(data.res[slot] & STEER_GOAL)) return;
        gx = fields.gx[slot];
        gy = fields.gy[slot];
      }
      if (!(isFinite(gx) && isFinite(gy))) return;
      const x = drawnX[s.agent], y = drawnY[s.agent];
      const sx = toX(gx), sy = toY(gy);
      ctx.moveTo(x, y); ctx.lineTo(sx, sy);
      if (s.kind === "place") {
        ctx.moveTo(sx + 3.5, sy);
        ctx.arc(sx, sy, 3.5, 0, 2 * Math.PI);
      } else {
        ctx.moveTo(sx - 3.5, sy - 3.5); ctx.lineTo(sx + 3.5, sy + 3.5);
        ctx.moveTo(sx - 3.5, sy + 3.5); ctx.lineTo(sx + 3.5, sy - 3.5);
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

    if (state.helpers) drawHelpers(f);
    else drawnHelpers = {spheres: [], vectors: [], strokes: []};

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
      if (k === state.marked) {
        ctx.beginPath();
        ctx.arc(x, y, 11, 0, 2 * Math.PI);
        ctx.strokeStyle = "#ffd54f";
        ctx.lineWidth = 2;
        ctx.stroke();
      }
    }

    // The agents, along their heading; the selected one last and larger.
    ctx.lineWidth = 1;
    const heading = data.heading;
    for (const group of pixelCrowd ? [] : groups) {
      ctx.beginPath();
      for (const i of group.members) {
        if (!isFinite(drawnX[i]) || i === state.selected) continue;
        arrowhead(drawnX[i], drawnY[i], heading[f * A + i] * (Math.PI / 128), size, size * 0.62);
      }
      ctx.fillStyle = group.css;
      ctx.globalAlpha = dim ? 0.35 : 1;
      ctx.fill();
      ctx.strokeStyle = "#0d0f12";
      ctx.stroke();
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

  // ------------------------------------------------------------ names, legend, tip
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
    if (head.patterns.some((p) => p.length) || head.stamps.length || head.anyExtras)
      row("#c5c9cf", "", "helpers: as the behaviors drew them");
  }

  function fmt(v) {
    if (!isFinite(v)) return "–";
    return Math.abs(v) >= 100 ? v.toFixed(1) : Math.abs(v) >= 1 ? v.toFixed(2) : v.toFixed(3);
  }

  // An agent's speed at a frame, as the run measured it: the length of its velocity in single
  // precision.
  function speedOf(i, f) {
    const k = f * A + i, x = data.vx[k], y = data.vy[k], z = data.vz ? data.vz[k] : 0;
    const fr = Math.fround;
    return fr(Math.sqrt(fr(fr(fr(x * x) + fr(y * y)) + fr(z * z))));
  }

  function agentText(i) {
    const a = head.agents[i], f = state.frame;
    const uses = a.behaviors.map((b) => {
      const behavior = head.behaviors[b];
      return `${nameHtml(behavior.name)} (${escapeHtml(behavior.kind)})`;
    });
    const lines = [`<b>${nameHtml(a.name)}</b>`,
                   `<span class="dim">behavior</span> ${uses.join(", ") || "none"}`];
    lines.push(`<span class="dim">speed</span> ${fmt(speedOf(i, f))} <span class="dim">of ` +
               `${fmt(a.speedLimit)} a frame</span>`);
    for (const k of seriesOfAgent[i]) {
      const what = head.series[k].kind === "place" ? "distance to its place"
                                                   : "distance to its target";
      lines.push(`<span class="dim">${what}</span> ${fmt(data.distance[k * F + f])}`);
    }
    if (a.role) lines.push(`<span class="dim">${nameHtml(a.role)}</span>`);
    lines.push(`<span class="dim">frame ${start + f}</span>`);
    return lines.join("<br>");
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

  // ------------------------------------------------------------ the time line and warnings
  const eventMarks = [];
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
      eventMarks.push({element: m, event: e});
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

  // ------------------------------------------------------------ the inspector and the plots
  const inspector = makeViewerInspector(
      {head, data, start, F, state, agentCss, seriesOfAgent, speedOf, container: $("inspector")},
      {nameHtml, escapeHtml, select, pause, setFrame});
  const plotter = makeViewerPlots(
      {head, F, start, distance: data.distance, groups, agentColour, agentCss, css, niceStep,
       state, container: $("plots")},
      {redraw, showTip, hideTip, nameHtml, fmt, select, pause, setFrame});
  let complete = false;  // every frame read

  // ------------------------------------------------------------ search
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
  // Selects an agent found by name, or rings a node, and brings it to the centre.
  function findName(n) {
    const f = Math.min(state.frame, data.loaded - 1);
    if (n.agent !== undefined) {
      state.marked = -1;
      select(n.agent);
      if (alive(n.agent, f)) centreOn(ax(n.agent, f), ay(n.agent, f));
    } else {
      state.marked = n.node;
      if (nodeAlive(n.node, f)) centreOn(nx(n.node, f), ny(n.node, f));
    }
    state.fitted = false;
    renderNow();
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
  let firstDrawnAt = null;
  const drawStats = {frames: 0, ms: 0};  // frames drawn and the time the page spent on them
  let shownUpTo = 0;  // frames there when the view was drawn last
  function renderNow() {
    const began = performance.now();
    shownUpTo = data.loaded;
    draw();
    if (pointer) pointAt(pointer.clientX, pointer.clientY);
    plotter.draw();
    inspector.update();
    if (document.activeElement !== frameBox) frameBox.value = String(start + state.frame);
    scrub.value = String(state.frame);
    $("play").innerHTML = state.playing ? "&#10074;&#10074;" : "&#9654;";
    noteView();
    ++drawStats.frames;
    drawStats.ms += performance.now() - began;
    if (firstDrawnAt === null && data.loaded > 0) {
      firstDrawnAt = performance.now() - opened;
      // The time from the page's navigation to its first frame on the screen.
      requestAnimationFrame(() => { window.hostsimViewer.firstFrameShown = performance.now(); });
    }
  }

  function setFrame(index) {
    state.frame = Math.max(0, Math.min(F - 1, Math.round(index)));
    renderNow();
  }

  let playClock = 0, playFrom = 0;
  function tick(now) {
    if (!state.playing) return;
    let target = Math.floor(playFrom + ((now - playClock) / 1000) * 30 * state.speed);
    if (state.loop) {
      const a = Math.max(0, state.loopFrom), b = Math.min(F - 1, state.loopTo);
      if (target > b) target = b > a ? a + ((target - a) % (b - a + 1)) : a;
    } else if (target >= F - 1) {
      state.playing = false;
      setFrame(F - 1);
      return;
    }
    // Frames not read yet are waited for.
    if (target >= data.loaded) {
      target = data.loaded - 1;
      restartClock();
    }
    if (target !== state.frame) setFrame(target);
    requestAnimationFrame(tick);
  }
  function play() {
    if (state.playing || F < 2) return;
    if (state.loop && (state.frame < state.loopFrom || state.frame >= state.loopTo))
      state.frame = Math.max(0, state.loopFrom);
    else if (!state.loop && state.frame >= F - 1) state.frame = 0;
    state.playing = true;
    restartClock();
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
  function stepBy(n) {
    pause();
    setFrame(state.frame + n * state.step);
  }

  function select(agent) {
    state.selected = agent;
    if (complete) plotter.renderLayers();
    renderNow();
  }

  // ------------------------------------------------------------ the view in the address
  // #frame=F&agent=NAME&zoom=Z&at=X,Y: the frame, the selected agent, the zoom against the
  // fitted view and the world point at the view's centre. Kept as the view changes; a link or a
  // reload opens the same view.
  let fragmentTimer = 0, lastFragment = "";
  function fragment() {
    const p = new URLSearchParams();
    p.set("frame", String(start + state.frame));
    if (state.selected >= 0) p.set("agent", head.agents[state.selected].name);
    if (!state.fitted) {
      const [x, y] = centre();
      p.set("zoom", String(+(state.scale / fittedScale).toPrecision(6)));
      p.set("at", `${+x.toPrecision(8)},${+y.toPrecision(8)}`);
    }
    if (state.follow) p.set("follow", "1");
    return p.toString();
  }
  function noteView() {
    if (fragmentTimer) return;
    fragmentTimer = setTimeout(() => {
      fragmentTimer = 0;
      const text = fragment();
      if (text === lastFragment) return;
      lastFragment = text;
      history.replaceState(null, "", `#${text}`);
    }, state.playing ? 500 : 100);
  }
  // Applies the view a fragment names; the frame once it has been read.
  function applyFragment(text) {
    const p = new URLSearchParams(text.replace(/^#/, ""));
    if (p.has("agent")) {
      const i = head.agents.findIndex((a) => a.name === p.get("agent"));
      state.selected = i;
    }
    if (p.has("zoom") && p.has("at")) {
      const z = Number(p.get("zoom")), [x, y] = p.get("at").split(",").map(Number);
      if (z > 0 && isFinite(x) && isFinite(y)) {
        state.scale = clampScale(fittedScale * z);
        centreOn(x, y);
        state.fitted = false;
      }
    }
    state.follow = p.get("follow") === "1";
    $("follow").checked = state.follow;
    if (p.has("frame")) {
      const f = Number(p.get("frame")) - start;
      if (isFinite(f)) wantedFrame = Math.max(0, Math.min(F - 1, Math.round(f)));
    }
    lastFragment = fragment();
  }
  let wantedFrame = -1;  // a frame named before it was read
  function goToWanted() {
    if (wantedFrame >= 0 && wantedFrame < data.loaded) {
      state.frame = wantedFrame;
      wantedFrame = -1;
    }
  }
  window.addEventListener("hashchange", () => {
    if (location.hash.slice(1) === lastFragment) return;
    applyFragment(location.hash);
    goToWanted();
    if (complete) plotter.renderLayers();
    renderNow();
  });

  // ------------------------------------------------------------ the data as it comes
  // The first frames are drawn at once; later ones only when the frame shown was waiting for
  // them, and the nodes' paths grow a few times a second.
  let pathsAt = 0;
  function framesArrived(count) {
    $("loading").textContent = count < F ? `reading frames: ${count} of ${F}` : "";
    const waited = firstDrawnAt === null || state.frame < count && state.frame >= shownUpTo ||
                   wantedFrame >= 0 && wantedFrame < count;
    goToWanted();
    const now = performance.now();
    if (now - pathsAt > 500) {
      pathsAt = now;
      backdropKey = "";
      redraw();
    } else if (waited) {
      redraw();
    }
  }
  function allArrived() {
    $("loading").textContent = "";
    complete = true;
    plotter.complete();
    goToWanted();
    renderNow();
    window.hostsimViewer.ready = true;
  }

  // ------------------------------------------------------------ input
  $("play").addEventListener("click", () => (state.playing ? pause() : play()));
  $("back").addEventListener("click", () => stepBy(-1));
  $("next").addEventListener("click", () => stepBy(1));
  scrub.addEventListener("input", () => {
    setFrame(Number(scrub.value));
    if (state.playing) restartClock();
  });
  frameBox.addEventListener("change", () => {
    const f = Number(frameBox.value);
    if (isFinite(f)) { pause(); setFrame(f - start); }
  });
  frameBox.addEventListener("keydown", (e) => { if (e.key === "Enter") frameBox.blur(); });
  $("step").addEventListener("change", (e) => {
    state.step = Math.max(1, Math.round(Number(e.target.value)) || 1);
    e.target.value = String(state.step);
  });
  $("speed").addEventListener("change", (e) => {
    state.speed = Number(e.target.value);
    restartClock();
  });
  $("trail").addEventListener("change", (e) => { state.trail = Number(e.target.value); redraw(); });
  const loopRange = () => {
    state.loop = $("loop").checked;
    const a = Number($("loop-from").value) - start, b = Number($("loop-to").value) - start;
    state.loopFrom = Math.max(0, Math.min(F - 1, isFinite(a) ? a : 0));
    state.loopTo = Math.max(state.loopFrom, Math.min(F - 1, isFinite(b) ? b : F - 1));
    if (state.playing) restartClock();
  };
  for (const id of ["loop", "loop-from", "loop-to"]) $(id).addEventListener("change", loopRange);
  $("fit").addEventListener("click", () => { fit(); redraw(); });
  $("follow").addEventListener("change", (e) => { state.follow = e.target.checked; redraw(); });
  $("helpers").addEventListener("change", (e) => { state.helpers = e.target.checked; redraw(); });
  $("show-legend").addEventListener("change", (e) => { $("legend").hidden = !e.target.checked; });
  document.addEventListener("keydown", (e) => {
    if (e.target instanceof HTMLSelectElement || e.target instanceof HTMLInputElement &&
        e.target.type !== "checkbox" && e.target.type !== "range") return;
    if (e.key === " ") { e.preventDefault(); state.playing ? pause() : play(); }
    else if (e.key === "ArrowLeft") { e.preventDefault(); stepBy(-1); }
    else if (e.key === "ArrowRight") { e.preventDefault(); stepBy(1); }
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
      const x = e.clientX - r.left, y = e.clientY - r.top;
      const i = agentNear(x, y, 12);
      // A click on the selected agent lets go of it, even where others stand about as near.
      const s = state.selected;
      const onSelected = s >= 0 && i >= 0 &&
          Math.hypot(drawnX[s] - x, drawnY[s] - y) <= Math.hypot(drawnX[i] - x, drawnY[i] - y) + 2;
      select(onSelected ? -1 : i);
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
  // The window's size, or the room the inspector leaves.
  new ResizeObserver(() => {
    const size = viewSize();
    if (size.w === lastSize.w && size.h === lastSize.h) return;
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      const size = viewSize();
      if (state.fitted) {
        fit();
      } else {
        fittedScale = fittedView();
        state.ox += (size.w - lastSize.w) / 2;
        state.oy += (size.h - lastSize.h) / 2;
      }
      lastSize = size;
      plotter.dropLayers();
      redraw();
    }, 60);
  }).observe(view);

  // ------------------------------------------------------------ for tests and scripts
  // Positions in the page's CSS pixels (client coordinates).
  window.hostsimViewer = {
    scene: head.scene,
    startFrame: start,
    frameCount: F,
    get loadedFrames() { return data.loaded; },
    get firstDrawnAt() { return firstDrawnAt; },  // ms from the script's start to its first frame
    get timings() { return {...data.timings, drawn: drawStats.frames, drawing: drawStats.ms}; },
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
    // The view: its scale (pixels a unit), the fitted scale, and the world point at its centre.
    view() { return {scale: state.scale, fittedScale, centre: centre(), fitted: state.fitted}; },
    // Where each agent was drawn at the frame shown; null for agents not drawn.
    drawnAgents() {
      const r = view.getBoundingClientRect();
      return head.agents.map((a, i) => ({
        name: a.name,
        at: isFinite(drawnX[i]) ? [r.left + drawnX[i], r.top + drawnY[i]] : null,
        colour: agentColour[i],
      }));
    },
    // The helpers of a frame in world units, every agent's; and those drawn at the frame shown.
    helpersAt(frame) { return helpersAt(frame - start, null); },
    drawnHelpers() { return drawnHelpers; },
    // The inspector's figures as it shows them: field -> text.
    inspector: () => inspector.describe(),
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
      return k < 0 ? null : data.distance[k * F + (frame - start)];
    },
    // Draws the frame shown again, now; gives the milliseconds it took.
    drawNow() {
      const t = performance.now();
      renderNow();
      return performance.now() - t;
    },
    ready: false,
  };

  fit();
  applyFragment(location.hash);
  renderNow();
})();
