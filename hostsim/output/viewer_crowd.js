// A crowd's agents and trails in a viewer page (viewer_page.js), drawn pixel by pixel into one
// image: thousands of tiny paths cost the browser far more to paint than the script takes to
// set their pixels itself. Lines are one pixel wide and shapes not smoothed, as fits dots.
"use strict";

// `run`: the page's data, its colour groups and state: {A, data, groups, lastOf (by agent, its
// last frame from the first shown), state}.
function makeCrowdRaster(run) {
  const {A, data, groups, lastOf, state} = run;
  let image = null, pixels = null, under = null, underKey = "";
  // Each agent's colour, and where its trail stands, by agent.
  const red = new Uint8Array(A), green = new Uint8Array(A), blue = new Uint8Array(A);
  for (const group of groups)
    for (const i of group.members) [red[i], green[i], blue[i]] = group.colour;
  const lastX = new Int32Array(A), lastY = new Int32Array(A);

  // Pixel `at` blended toward colour (r, g, b) by a256 / 256, in whole numbers.
  function blend(at, r, g, b, a256) {
    const p = pixels[at];
    const pr = p & 255, pg = (p >>> 8) & 255, pb = (p >>> 16) & 255;
    pixels[at] = (0xff000000 | ((pb + (((b - pb) * a256) >> 8)) << 16) |
                  ((pg + (((g - pg) * a256) >> 8)) << 8) | (pr + (((r - pr) * a256) >> 8))) >>> 0;
  }

  // A one-pixel line from (x0, y0) to (x1, y1), the first pixel left out (the line before it
  // ends there).
  function line(x0, y0, x1, y1, r, g, b, a256, W, H) {
    x0 = Math.round(x0); y0 = Math.round(y0); x1 = Math.round(x1); y1 = Math.round(y1);
    if (!(isFinite(x0) && isFinite(y0) && isFinite(x1) && isFinite(y1))) return;
    // Lines wholly off the image, or absurdly long ones, are not walked.
    if ((x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) || (x0 >= W && x1 >= W) || (y0 >= H && y1 >= H)) return;
    const dx = Math.abs(x1 - x0), dy = -Math.abs(y1 - y0);
    if (dx - dy > 4 * (W + H)) return;
    const sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    let e = dx + dy;
    while (x0 !== x1 || y0 !== y1) {
      const e2 = 2 * e;
      if (e2 >= dy) { e += dy; x0 += sx; }
      if (e2 <= dx) { e += dx; y0 += sy; }
      if (x0 >= 0 && y0 >= 0 && x0 < W && y0 < H) blend(y0 * W + x0, r, g, b, a256);
    }
  }

  // The pixels of an arrowhead of a heading (256 steps a turn) and size about a pixel's
  // centre, as offsets, made once.
  let masks = [], maskSize = 0;
  function mask(heading, length, width) {
    if (maskSize !== length) {
      masks = [];
      maskSize = length;
    }
    let m = masks[heading];
    if (m) return m;
    const angle = heading * (Math.PI / 128);
    const c = Math.cos(angle), s = Math.sin(angle);
    const tipX = (2 / 3) * length, backX = -(1 / 3) * length, half = width / 2;
    const ax = c * tipX, ay = -s * tipX;
    const bx = c * backX - s * half, by = -(s * backX + c * half);
    const cx = c * backX + s * half, cy = -(s * backX - c * half);
    const area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    const offsets = [];
    const reach = Math.ceil(length);
    for (let py = -reach; py <= reach; ++py)
      for (let px = -reach; px <= reach; ++px) {
        const qx = px, qy = py;
        const w0 = (bx - ax) * (qy - ay) - (by - ay) * (qx - ax);
        const w1 = (cx - bx) * (qy - by) - (cy - by) * (qx - bx);
        const w2 = (ax - cx) * (qy - cy) - (ay - cy) * (qx - cx);
        if (area > 0 ? w0 >= 0 && w1 >= 0 && w2 >= 0 : w0 <= 0 && w1 <= 0 && w2 <= 0)
          offsets.push(px, py);
      }
    m = new Int16Array(offsets);
    masks[heading] = m;
    return m;
  }

  return {
    // Draws `backdrop` (a canvas of the view's size), then the trails and the agents of frame f
    // but the selected one, into `ctx`'s canvas (its pixels, dpr to a CSS pixel).
    draw(ctx, backdrop, backdropKey, f, dpr, size) {
      const W = ctx.canvas.width, H = ctx.canvas.height;
      if (!image || image.width !== W || image.height !== H) {
        image = ctx.createImageData(W, H);
        pixels = new Uint32Array(image.data.buffer);
        underKey = "";
      }
      if (underKey !== backdropKey) {
        underKey = backdropKey;
        under = new Uint32Array(backdrop.getContext("2d").getImageData(0, 0, W, H).data.buffer);
      }
      pixels.set(under);
      const dim = state.selected >= 0;
      // The view's mapping in image pixels, read once.
      const sx = state.scale * dpr, ox = state.ox * dpr, oy = state.oy * dpr;
      const px = data.px, py = data.py, loaded = data.loaded, selected = state.selected;
      const from = Math.max(0, f - state.trail);
      if (state.trail > 0 && f > from) {
        const a = Math.round((dim ? 0.15 : 0.55) * 256);
        // Frame after frame, every agent's piece: each frame's positions read in order.
        for (let k = from; k <= f; ++k) {
          const row = k * A;
          for (let i = 0; i < A; ++i) {
            if (f > lastOf[i] || f >= loaded || i === selected) continue;
            const x = Math.round(ox + sx * px[row + i]), y = Math.round(oy - sx * py[row + i]);
            // Steps within one pixel draw nothing.
            if (k > from && (x !== lastX[i] || y !== lastY[i]))
              line(lastX[i], lastY[i], x, y, red[i], green[i], blue[i], a, W, H);
            lastX[i] = x;
            lastY[i] = y;
          }
        }
      }
      const a = Math.round((dim ? 0.35 : 1) * 256);
      const margin = Math.ceil(size * dpr) + 1;  // past the reach of a mask
      const length = size * dpr, width = size * 0.62 * dpr, row = f * A;
      for (const group of groups) {
        const [r, g, b] = group.colour;
        for (const i of group.members) {
          if (f > lastOf[i] || f >= loaded || i === selected) continue;
          const x = Math.round(ox + sx * px[row + i] - 0.5);
          const y = Math.round(oy - sx * py[row + i] - 0.5);
          if (!(x > -32 && y > -32 && x < W + 32 && y < H + 32)) continue;
          const m = mask(data.heading[row + i], length, width);
          // Wholly inside the image, as most are: no bounds to look at.
          if (x >= margin && y >= margin && x < W - margin && y < H - margin) {
            for (let k = 0; k < m.length; k += 2) blend((y + m[k + 1]) * W + x + m[k], r, g, b, a);
          } else {
            for (let k = 0; k < m.length; k += 2) {
              const qx = x + m[k], qy = y + m[k + 1];
              if (qx >= 0 && qy >= 0 && qx < W && qy < H) blend(qy * W + qx, r, g, b, a);
            }
          }
        }
      }
      ctx.putImageData(image, 0, 0);
    },
  };
}
