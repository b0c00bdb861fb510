// The plots of a viewer page (viewer_page.js): each follower's distance to its
// place and each pursuer's distance to its target against the frame, a line per
// agent in its colour, with a cursor at the frame shown.
"use strict";

// `run`: the run's data and colours and the page's state, as viewer_page.js keeps them, and the
// element the plots go in; `page`: what the page does on a click and how it shows its tip.
function makeViewerPlots(run, page) {
  const {head, F, start, distance, groups, agentColour, agentCss, css, niceStep, state} = run;
  const {redraw, showTip, hideTip, nameHtml, fmt, select, pause, setFrame} = page;

  const plots = [];
  const plotMargin = {left: 56, right: 14, top: 22, bottom: 22};
  for (const [kind, title] of [["place", "Followers: distance to their place (units)"],
                               ["target", "Pursuers: distance to their target (units)"]]) {
    const members = [];
    head.series.forEach((s, k) => { if (s.kind === kind) members.push(k); });
    if (!members.length) continue;
    const block = document.createElement("div");
    block.className = "plot";
    const h2 = document.createElement("h2");
    h2.textContent = title;
    const canvas = document.createElement("canvas");
    block.append(canvas, h2);
    run.container.append(block);
    plots.push({kind, title, members, canvas, max: 1, layer: null, hover: -1});
  }
  // The lines are drawn once every frame has been read; until then the plots stand empty.
  let complete = false;
  function measure() {
    for (const p of plots) {
      let max = 0;
      for (const k of p.members)
        for (let f = 0; f < F; ++f) {
          const d = distance[k * F + f];
          if (d > max) max = d;
        }
      p.max = max > 0 ? max : 1;
    }
  }

  function plotGeometry(p) {
    const w = p.canvas.clientWidth, h = p.canvas.clientHeight;
    const x0 = plotMargin.left, x1 = w - plotMargin.right;
    const y0 = plotMargin.top, y1 = h - plotMargin.bottom;
    const step = niceStep(p.max / 4), yMax = step * Math.ceil(p.max / step);
    return {
      w, h, x0, x1, y0, y1, yMax, step,
      x: (f) => x0 + (F > 1 ? f / (F - 1) : 0.5) * (x1 - x0),
      y: (d) => y1 - (d / yMax) * (y1 - y0),
      frameAt: (px) => Math.max(0, Math.min(F - 1,
          Math.round(((px - x0) / Math.max(x1 - x0, 1)) * (F - 1)))),
    };
  }

  function seriesName(k) {
    const s = head.series[k];
    return head.agents[s.agent].name;
  }

  // Past this many lines a plot shows how densely they run, pixel by pixel, each pixel in the
  // mean colour of the lines through it: drawing every line as a path would take the browser
  // seconds at each change.
  const kDenseLines = 400;
  function renderDensity(c, p, g, dpr, dim) {
    const left = Math.round(g.x0 * dpr), top = Math.round(g.y0 * dpr);
    const W = Math.max(1, Math.round(g.x1 * dpr) - left), H = Math.max(1, Math.round(g.y1 * dpr) - top + 1);
    const count = new Float32Array(W * H);
    const sums = new Float32Array(W * H * 3);
    const xs = new Float32Array(F);
    for (let f = 0; f < F; ++f) xs[f] = g.x(f) * dpr - left;
    const yScale = ((g.y1 - g.y0) * dpr) / g.yMax;
    for (const k of p.members) {
      if (head.series[k].agent === state.selected) continue;
      const [r, gr, b] = agentColour[head.series[k].agent];
      const put = (x, ya, yb) => {
        if (x < 0 || x >= W) return;
        let y0 = Math.round(Math.min(ya, yb)), y1 = Math.round(Math.max(ya, yb));
        if (y1 < 0 || y0 >= H) return;
        y0 = Math.max(0, y0);
        y1 = Math.min(H - 1, y1);
        for (let y = y0; y <= y1; ++y) {
          const at = y * W + x;
          count[at] += 1;
          sums[at * 3] += r;
          sums[at * 3 + 1] += gr;
          sums[at * 3 + 2] += b;
        }
      };
      let px = NaN, py = 0;
      for (let f = 0; f < F; ++f) {
        const d = distance[k * F + f];
        if (!isFinite(d)) { px = NaN; continue; }
        const x = xs[f], y = H - 1 - d * yScale;
        if (isNaN(px)) {
          put(Math.round(x), y, y);
        } else {
          // Every column the segment crosses, with the part of it that lies there.
          const c0 = Math.round(px), c1 = Math.round(x);
          if (c0 === c1) put(c0, py, y);
          for (let cx = c0 + 1; cx <= c1; ++cx) {
            const ya = py + ((y - py) * (cx - 1 - c0)) / (c1 - c0);
            const yb = py + ((y - py) * (cx - c0)) / (c1 - c0);
            put(cx, ya, yb);
          }
        }
        px = x;
        py = y;
      }
    }
    let most = 0;
    for (let i = 0; i < count.length; ++i) if (count[i] > most) most = count[i];
    const image = c.getImageData(left, top, W, H);
    const px = image.data, scale = 1 / Math.log(1 + most);
    const fade = dim ? 0.35 : 1;
    for (let i = 0; i < count.length; ++i) {
      if (!count[i]) continue;
      const strength = fade * (0.3 + 0.7 * Math.log(1 + count[i]) * scale);
      for (let ch = 0; ch < 3; ++ch) {
        const v = sums[i * 3 + ch] / count[i];
        px[i * 4 + ch] = px[i * 4 + ch] + (v - px[i * 4 + ch]) * strength;
      }
    }
    c.putImageData(image, left, top);
  }

  // Axes and every line, drawn once into a layer; the cursor goes on top each frame.
  function renderPlotLayer(p) {
    const dpr = window.devicePixelRatio || 1;
    const g = plotGeometry(p);
    const layer = p.layer || (p.layer = document.createElement("canvas"));
    layer.width = Math.round(g.w * dpr);
    layer.height = Math.round(g.h * dpr);
    const c = layer.getContext("2d");
    c.setTransform(dpr, 0, 0, dpr, 0, 0);
    c.fillStyle = "#171b21";
    c.fillRect(0, 0, g.w, g.h);
    c.font = "11px DejaVu Sans, Verdana, sans-serif";
    c.fillStyle = "#9aa0a6";
    c.strokeStyle = "#2c333c";
    c.lineWidth = 1;
    if (!complete) {
      c.fillText("reading the frames…", g.x0 + 6, g.y0 + 16);
      return;
    }
    // Value lines.
    const step = g.step;
    c.textAlign = "right";
    c.textBaseline = "middle";
    c.beginPath();
    for (let v = 0; v <= g.yMax + 1e-9; v += step) {
      const y = Math.round(g.y(v)) + 0.5;
      c.moveTo(g.x0, y); c.lineTo(g.x1, y);
      c.fillText(String(+v.toPrecision(4)), g.x0 - 6, y);
    }
    // Frame ticks.
    const fstep = Math.max(1, niceStep(Math.max(F - 1, 1) / 10));
    c.textAlign = "center";
    c.textBaseline = "top";
    for (let fr = Math.ceil(start / fstep) * fstep; fr <= start + F - 1; fr += fstep) {
      const x = Math.round(g.x(fr - start)) + 0.5;
      c.moveTo(x, g.y1); c.lineTo(x, g.y1 + 4);
      c.fillText(String(fr), x, g.y1 + 6);
    }
    c.stroke();
    // One line per series; gaps where there was nothing to measure.
    const dim = state.selected >= 0;
    c.lineWidth = 1.3;
    c.lineJoin = "round";
    const stride = Math.max(1, Math.floor(F / Math.max(g.x1 - g.x0, 1)));
    const line = (k, every) => {
      let pen = false;
      const visit = (f) => {
        const d = distance[k * F + f];
        if (!isFinite(d)) { pen = false; return; }
        if (pen) c.lineTo(g.x(f), g.y(d)); else c.moveTo(g.x(f), g.y(d));
        pen = true;
      };
      for (let f = 0; f < F; f += every) visit(f);
      if ((F - 1) % every) visit(F - 1);
    };
    if (p.members.length > kDenseLines) {
      renderDensity(c, p, g, dpr, dim);
    } else {
      for (const group of groups) {
        c.strokeStyle = group.css;
        c.globalAlpha = dim ? 0.18 : 0.9;
        c.beginPath();
        for (const k of group.series)
          if (head.series[k].kind === p.kind && head.series[k].agent !== state.selected)
            line(k, stride);
        c.stroke();
      }
      c.globalAlpha = 1;
    }
    for (const k of p.members) {
      if (head.series[k].agent !== state.selected) continue;
      c.strokeStyle = "#ffffff";
      c.lineWidth = 2.4;
      c.beginPath();
      line(k, 1);
      c.stroke();
    }
  }

  function drawPlot(p) {
    const dpr = window.devicePixelRatio || 1;
    const g = plotGeometry(p);
    if (!p.layer || p.layer.width !== Math.round(g.w * dpr) ||
        p.layer.height !== Math.round(g.h * dpr)) renderPlotLayer(p);
    const cv = p.canvas;
    if (cv.width !== p.layer.width || cv.height !== p.layer.height) {
      cv.width = p.layer.width;
      cv.height = p.layer.height;
    }
    const c = cv.getContext("2d");
    c.setTransform(1, 0, 0, 1, 0, 0);
    c.drawImage(p.layer, 0, 0);
    c.setTransform(dpr, 0, 0, dpr, 0, 0);
    const x = g.x(state.frame);
    c.strokeStyle = "#6fa8ff";
    c.lineWidth = 1.5;
    c.beginPath();
    c.moveTo(x, g.y0 - 4); c.lineTo(x, g.y1);
    c.stroke();
    for (const k of p.members) {
      const agent = head.series[k].agent;
      if (agent !== state.selected && k !== p.hover) continue;
      const d = distance[k * F + state.frame];
      if (!isFinite(d)) continue;
      c.beginPath();
      c.arc(x, g.y(d), 4, 0, 2 * Math.PI);
      c.fillStyle = agentCss[agent];
      c.fill();
      c.strokeStyle = "#ffffff";
      c.stroke();
    }
  }

  // The series whose line passes nearest to a point of the plot, within a few pixels.
  function seriesNear(p, px, py) {
    const g = plotGeometry(p);
    const f = g.frameAt(px);
    let best = -1, bestDist = 7;
    for (const k of p.members) {
      for (let h = Math.max(0, f - 1); h <= Math.min(F - 1, f + 1); ++h) {
        const d = distance[k * F + h];
        if (!isFinite(d)) continue;
        const dist = Math.hypot(g.x(h) - px, g.y(d) - py);
        if (dist < bestDist) { bestDist = dist; best = k; }
      }
    }
    return best;
  }

  for (const p of plots) {
    p.canvas.addEventListener("mousemove", (e) => {
      if (!complete) return;
      const r = p.canvas.getBoundingClientRect();
      const k = seriesNear(p, e.clientX - r.left, e.clientY - r.top);
      if (k !== p.hover) { p.hover = k; redraw(); }
      if (k < 0) return hideTip();
      const g = plotGeometry(p), f = g.frameAt(e.clientX - r.left);
      showTip(`<b>${nameHtml(seriesName(k))}</b><br><span class="dim">frame ${start + f}` +
              `</span> ${fmt(distance[k * F + f])}`, e.clientX, e.clientY);
    });
    p.canvas.addEventListener("mouseleave", () => { p.hover = -1; hideTip(); redraw(); });
    p.canvas.addEventListener("click", (e) => {
      if (!complete) return;
      const r = p.canvas.getBoundingClientRect();
      const k = seriesNear(p, e.clientX - r.left, e.clientY - r.top);
      if (k >= 0) {
        select(head.series[k].agent);
      } else {
        // A click off the lines moves to its frame.
        pause();
        setFrame(plotGeometry(p).frameAt(e.clientX - r.left));
      }
    });
  }

  return {
    draw() { for (const p of plots) drawPlot(p); },
    // Every frame is there: the lines can be drawn.
    complete() {
      complete = true;
      measure();
      for (const p of plots) renderPlotLayer(p);
    },
    // Draws the lines again, after a change of selection.
    renderLayers() { for (const p of plots) renderPlotLayer(p); },
    // Forgets the drawn lines, after a change of size.
    dropLayers() { for (const p of plots) p.layer = null; },
    describe() {
      return plots.map((p) => {
        const r = p.canvas.getBoundingClientRect();
        return {kind: p.kind, title: p.title, lines: p.members.map(seriesName),
                rect: [r.left, r.top, r.width, r.height]};
      });
    },
    // Where a series' line passes at frame index f, in client coordinates; null when it has no
    // value there.
    pointOf(name, kind, f) {
      for (const p of plots) {
        if (p.kind !== kind) continue;
        const k = p.members.find((m) => seriesName(m) === name);
        if (k === undefined) return null;
        const d = distance[k * F + f];
        if (!isFinite(d)) return null;
        const g = plotGeometry(p), r = p.canvas.getBoundingClientRect();
        return [r.left + g.x(f), r.top + g.y(d)];
      }
      return null;
    },
  };
}
