// The view of a viewer page (viewer_page.js): each frame's top view, drawn over a backdrop that
// changes only with the view (the grid, the scale bar, the nodes' paths): the trails, each
// follower's place and each pursuer's goal, the helpers, the nodes and the agents along their
// heading, the selected one larger. A crowd is thinned to what the view can show.
"use strict";

// `run`: the run's head and data, the canvas and the page's state, the colours, and how the
// page maps the world to the view ({head, data, A, N, start, view, ctx, state, groups,
// agentCss, css, nodeColour, seriesOfAgent, slotOfSeries, alive, lastOf (by agent, its last
// frame from the first shown), nodeAlive, ax, ay, nx, ny, toX, toY, centreOn, drawnX, drawnY,
// viewSize}).
function makeViewerView(run) {
  const {head, data, A, N, start, view, ctx, state, groups, agentCss, css, nodeColour,
         seriesOfAgent, slotOfSeries, alive, lastOf, nodeAlive, ax, ay, nx, ny, toX, toY,
         centreOn, drawnX, drawnY, viewSize} = run;
  const C = data.C, fields = data.fields;
  const STEER_GOAL = 2, NO_CALL = 255;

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
  const pixelCrowd = A > 2000 ? makeCrowdRaster({A, data, groups, lastOf, state}) : null;

  // Which agents have their marks and helpers drawn at this frame: all of them, unless more than
  // a few hundred would cover each other; then those clear of the ones before them on the
  // screen, and always the selected one.
  const kThinPast = 300, kThinCell = 28, kThinMost = 300;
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

  const helpers = makeViewerHelpers({head, data, A, alive, ax, ay, state, toX, toY, ctx, kThinCell,
                                     kThinMost});
  let drawnHelpers = {spheres: [], vectors: [], strokes: []};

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
        if (f >= data.callsLoaded || data.res[slot] === NO_CALL || !(data.res[slot] & STEER_GOAL))
          return;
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

    drawnHelpers = state.helpers ? helpers.draw(f, thinned ? shown : null)
                                 : {spheres: [], vectors: [], strokes: []};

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
    // A crowd's are in its pixels already: only those whose marks and helpers were drawn over
    // them are drawn again, on top.
    for (const group of groups) {
      ctx.beginPath();
      for (const i of group.members) {
        if (!isFinite(drawnX[i]) || i === state.selected || (pixelCrowd && !thinned[i])) continue;
        arrowhead(drawnX[i], drawnY[i], heading[f * A + i] * (Math.PI / 128), size, size * 0.62);
      }
      ctx.fillStyle = group.css;
      ctx.globalAlpha = dim ? 0.35 : 1;
      ctx.fill();
      if (!pixelCrowd) {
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

  return {
    draw,
    niceStep,
    // The backdrop is drawn again at the next frame (the nodes' paths have grown).
    invalidate() { backdropKey = ""; },
    drawnHelpers: () => drawnHelpers,
    // Every agent's helpers at frame f, thinned or not.
    helpersAt: (f) => helpers.at(f, null),
  };
}
