// The helpers of a viewer page (viewer_page.js): what each agent drew in its steering calls,
// redrawn from the request it drew (a goal sphere at the goal, a force vector from the agent)
// or as it was kept whole, and the behaviors' own strokes, in the colours they were drawn in.
"use strict";

// `run`: the run's head and data, the page's state and view, the canvas it draws in, and how a
// crowd's helpers are thinned ({head, data, A, alive, ax, ay, state, toX, toY, ctx, kThinCell,
// kThinMost}).
function makeViewerHelpers(run) {
  const {head, data, A, alive, ax, ay, state, toX, toY, ctx, kThinCell, kThinMost} = run;
  const {C, firstSlot, fields} = data;
  const NO_CALL = 255;
  // A colour the behaviors drew in (0 to 1 a channel).
  const drawnCss = (c) => {
    const v = c.map((x) => Math.round(Math.min(Math.max(x, 0), 1) * 255));
    return `rgb(${v[0]},${v[1]},${v[2]})`;
  };

  // The helpers of frame f, as the behaviors drew them, in world units: goal spheres, force
  // vectors and the behaviors' own strokes; `agents` says whose (null: every agent's).
  function at(f, agents) {
    const out = {spheres: [], vectors: [], strokes: []};
    if (f < 0 || f >= data.loaded || f >= data.callsLoaded) return out;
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

  // Draws the helpers of frame f, those of the agents `agents` says (null: every agent's); gives
  // them.
  function draw(f, agents) {
    const h = at(f, agents);
    // In a crowd the behaviors' strokes are thinned by where they stand on the screen too.
    if (agents && h.strokes.length > kThinMost) {
      const taken = new Set();
      h.strokes = h.strokes.filter((s) => {
        const key = Math.floor(toX(s.at[0]) / kThinCell) * 1000 + Math.floor(toY(s.at[1]) / kThinCell);
        if (taken.has(key) && !taken.has(`${key}:${s.at}`)) return false;
        taken.add(key);
        taken.add(`${key}:${s.at}`);
        return true;
      });
    }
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
      // A crowd's, hundreds of them, go without the outline: it would double their cost.
      if (!agents) {
        ctx.strokeStyle = "rgba(255,255,255,0.3)";
        ctx.lineWidth = width + 2;
        ctx.stroke(path);
      }
      ctx.strokeStyle = colour;
      ctx.lineWidth = width;
      ctx.stroke(path);
    }
    ctx.globalAlpha = 1;
    return h;
  }

  return {at, draw};
}
