// A crowd's agents and trails in a viewer page (viewer_page.js), drawn pixel by pixel into one
// image: thousands of tiny paths cost the browser far more to paint than the script takes to
// set their pixels itself. Lines are one pixel wide and shapes not smoothed, as fits dots.
"use strict";

// `run`: the page's data and its helpers: {A, data, groups, lastOf (by agent, its last frame
// from the first shown), toX, toY, state}.
function makeCrowdRaster(run) {
  const {A, data, groups, lastOf, toX, toY, state} = run;
  const alive = (i, f) => f <= lastOf[i] && f < data.loaded;
  let image = null, pixels = null, under = null, underKey = "";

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
      const from = Math.max(0, f - state.trail);
      if (state.trail > 0 && f > from) {
        const a = Math.round((dim ? 0.15 : 0.55) * 256);
        for (const group of groups) {
          const [r, g, b] = group.colour;
          for (const i of group.members) {
            if (!alive(i, f) || i === state.selected) continue;
            let x = toX(data.px[from * A + i]) * dpr, y = toY(data.py[from * A + i]) * dpr;
            for (let k = from + 1; k <= f; ++k) {
              const x1 = toX(data.px[k * A + i]) * dpr, y1 = toY(data.py[k * A + i]) * dpr;
              line(x, y, x1, y1, r, g, b, a, W, H);
              x = x1;
              y = y1;
            }
          }
        }
      }
      const a = Math.round((dim ? 0.35 : 1) * 256);
      const margin = Math.ceil(size * dpr) + 1;  // past the reach of a mask
      for (const group of groups) {
        const [r, g, b] = group.colour;
        for (const i of group.members) {
          if (!alive(i, f) || i === state.selected) continue;
          const x = Math.round(toX(data.px[f * A + i]) * dpr - 0.5);
          const y = Math.round(toY(data.py[f * A + i]) * dpr - 0.5);
          if (!(x > -32 && y > -32 && x < W + 32 && y < H + 32)) continue;
          const m = mask(data.heading[f * A + i], size * dpr, size * 0.62 * dpr);
          // Wholly inside the image, as most are: no bounds to look at.
          if (x >= margin && y >= margin && x < W - margin && y < H - margin) {
            for (let k = 0; k < m.length; k += 2) blend((y + m[k + 1]) * W + x + m[k], r, g, b, a);
          } else {
            for (let k = 0; k < m.length; k += 2) {
              const px = x + m[k], py = y + m[k + 1];
              if (px >= 0 && py >= 0 && px < W && py < H) blend(py * W + px, r, g, b, a);
            }
          }
        }
      }
      ctx.putImageData(image, 0, 0);
    },
  };
}
