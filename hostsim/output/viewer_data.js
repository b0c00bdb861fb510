// The run's data in a viewer page (viewer_page.js): the head, and the blocks of frames as the
// browser reads them. Each block is a script element of base64 of raw deflate, followed by a
// call of hostsimBlock(); it holds, frame after frame, each array's bytes in planes (every
// element's first byte, then every second byte, ...). A few workers decode and inflate the
// blocks while the browser reads on, and the page takes them in order: the positions are the
// velocities added up, frame by frame, in single precision, as the simulation added them.
"use strict";

// The bytes of a block's base64.
function hostsimBase64(text) {
  if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const packed = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) packed[i] = binary.charCodeAt(i);
  return packed;
}

// One block's arrays out of its compressed bytes: `layout` is {fields: [[name, bytes, per]],
// anyStamps, anyExtras, flat}, `info` the block's numbers [first frame, frames, bytes, stamps,
// extras, fixes]. Runs in a worker (or, without workers, in the page); gives arrays by name.
async function hostsimDecodeBlock(packed, info, layout) {
  const [, n, raw, stamps, extras, fixes] = info;
  if (typeof DecompressionStream !== "function")
    throw new Error("this browser cannot inflate the page's data (no DecompressionStream)");
  const ds = new DecompressionStream("deflate-raw");
  const writer = ds.writable.getWriter();
  writer.write(packed);
  writer.close();
  const bytes = new Uint8Array(await new Response(ds.readable).arrayBuffer());
  if (bytes.length !== raw) throw new Error(`a block of ${bytes.length} bytes where ${raw} were written`);
  let at = 0;
  // n elements of `size` bytes out of their planes.
  const take = (count, size, float) => {
    let out;
    if (size === 1) {
      out = bytes.slice(at, at + count);
    } else {
      const u = new Uint32Array(count);
      const p0 = at, p1 = at + count, p2 = at + 2 * count, p3 = at + 3 * count;
      for (let k = 0; k < count; ++k)
        u[k] = (bytes[p0 + k] | (bytes[p1 + k] << 8) | (bytes[p2 + k] << 16) | (bytes[p3 + k] << 24)) >>> 0;
      out = float ? new Float32Array(u.buffer) : u;
    }
    at += count * size;
    return out;
  };
  const out = {};
  for (const [name, size, per] of layout.fields)
    out[name] = take(per * n, size, size === 4 && name !== "stamps" && name !== "extras");
  if (layout.anyStamps)
    out.stampRecords = [take(stamps, 4), take(stamps, 4), take(stamps, 4, true), take(stamps, 4, true)];
  if (layout.anyExtras)
    out.extraRecords = ["slot", "kind", "ax", "ay", "bx", "by", "radius", "r", "g", "b"].map(
        (name, j) => take(extras, 4, j >= 2));
  out.fixCounts = take(n, 4);
  out.fixRecords = [take(fixes, 4), take(fixes, 4, true), take(fixes, 4, true)];
  if (!layout.flat) out.fixRecords.push(take(fixes, 4, true));
  return out;
}

// `head`: the run's head; `onFrames(loaded)`: more frames are there; `onDone()`: all are.
function makeViewerData(head, onFrames, onDone, onFailure) {
  const A = head.agents.length, N = head.nodes.length, S = head.series.length;
  const F = head.frames, flat = head.flat;
  const firstSlot = new Int32Array(A + 1);
  head.agents.forEach((a, i) => { firstSlot[i + 1] = firstSlot[i] + a.behaviors.length; });
  const C = firstSlot[A];
  const P = head.series.filter((s) => s.place !== undefined).length;
  const fround = Math.fround;

  // Every array, frame after frame ([F][count]); the distances series after series ([S][F]).
  const d = {
    A, N, S, F, C, P, flat, firstSlot,
    vx: new Float32Array(F * A), vy: new Float32Array(F * A),
    vz: flat ? null : new Float32Array(F * A),
    px: new Float32Array(F * A), py: new Float32Array(F * A),
    pz: flat ? null : new Float32Array(F * A),
    heading: new Uint8Array(F * A),  // 256 steps a turn
    nx: new Float32Array(F * N), ny: new Float32Array(F * N),
    distance: new Float32Array(S * F),
    plx: new Float32Array(F * P), ply: new Float32Array(F * P),
    res: new Uint8Array(F * C), draw: new Uint8Array(F * C),
    fields: {},      // fx, fy, fz, gx, gy, gz, sp, gs: [F][C], those the run has
    stamps: [],      // by frame: {id, behavior, x, y} arrays of the frame (or null)
    extras: [],      // by frame: the draws kept whole
    loaded: 0,       // frames there, from the first
    // Milliseconds the page spent taking the blocks' arrays in (the workers' time aside).
    timings: {take: 0},
  };
  const layout = {fields: head.fields, anyStamps: head.anyStamps, anyExtras: head.anyExtras, flat};
  for (const [name] of head.fields)
    if (["fx", "fy", "fz", "gx", "gy", "gz", "sp", "gs"].includes(name))
      d.fields[name] = new Float32Array(F * C);

  function takeBlock(info, b) {
    const [f0, n] = info;
    for (const [name, , per] of head.fields) {
      if (name === "dist") {
        // Into the series' rows.
        const rows = b.dist;
        for (let f = 0; f < n; ++f)
          for (let s = 0; s < S; ++s) d.distance[s * F + f0 + f] = rows[f * S + s];
      } else if (name !== "stamps" && name !== "extras") {
        (d[name] || d.fields[name]).set(b[name], f0 * per);
      }
    }
    if (head.anyStamps) {
      const [id, behavior, x, y] = b.stampRecords;
      let k = 0;
      for (let f = 0; f < n; ++f) {
        const c = b.stamps[f];
        d.stamps[f0 + f] = c ? {id: id.subarray(k, k + c), behavior: behavior.subarray(k, k + c),
                                x: x.subarray(k, k + c), y: y.subarray(k, k + c)} : null;
        k += c;
      }
    }
    if (head.anyExtras) {
      const cols = b.extraRecords;
      let k = 0;
      for (let f = 0; f < n; ++f) {
        const list = [];
        for (let e = 0; e < b.extras[f]; ++e, ++k) {
          list.push({slot: cols[0][k], kind: cols[1][k] === head.sphereKind ? "sphere" : "vector",
                     a: [cols[2][k], cols[3][k]], b: [cols[4][k], cols[5][k]], radius: cols[6][k],
                     colour: [cols[7][k], cols[8][k], cols[9][k]]});
        }
        d.extras[f0 + f] = list;
      }
    }
    const [fixAgent, fixX, fixY, fixZ] = b.fixRecords;

    // Positions and headings, frame after frame.
    let fix = 0;
    for (let f = f0; f < f0 + n; ++f) {
      const row = f * A, prev = row - A;
      for (let i = 0; i < A; ++i) {
        const k = row + i;
        if (f === 0) {
          const a = head.agents[i];
          d.px[k] = a.at ? a.at[0] : 0;
          d.py[k] = a.at ? a.at[1] : 0;
          if (!flat) d.pz[k] = a.at ? a.at[2] : 0;
          d.heading[k] = Math.round(((a.heading || 0) / (2 * Math.PI)) * 256) & 255;
          continue;
        }
        const vx = d.vx[k], vy = d.vy[k];
        d.px[k] = fround(d.px[prev + i] + vx);
        d.py[k] = fround(d.py[prev + i] + vy);
        if (!flat) d.pz[k] = fround(d.pz[prev + i] + d.vz[k]);
        d.heading[k] = vx !== 0 || vy !== 0 ? Math.round(Math.atan2(vy, vx) * (128 / Math.PI)) & 255
                                            : d.heading[prev + i];
      }
      for (let e = 0; e < b.fixCounts[f - f0]; ++e, ++fix) {
        const k = row + fixAgent[fix];
        d.px[k] = fixX[fix];
        d.py[k] = fixY[fix];
        if (!flat) d.pz[k] = fixZ[fix];
      }
    }
    d.loaded = f0 + n;
  }

  // Workers that decode the blocks; without them the page decodes them itself.
  const workers = [];
  try {
    const source = `${hostsimDecodeBlock.toString()}
      onmessage = async (e) => {
        const {job, packed, info, layout} = e.data;
        try {
          const arrays = await hostsimDecodeBlock(packed, info, layout);
          const buffers = [];
          for (const v of Object.values(arrays))
            for (const a of Array.isArray(v) ? v : [v]) buffers.push(a.buffer);
          postMessage({job, arrays}, buffers);
        } catch (error) {
          postMessage({job, error: String(error.message || error)});
        }
      };`;
    const url = URL.createObjectURL(new Blob([source], {type: "text/javascript"}));
    // Two keep up with the browser's reading; more would only hold more blocks in memory.
    const count = Math.max(1, Math.min(2, (navigator.hardwareConcurrency || 2) - 1));
    for (let k = 0; k < count; ++k) workers.push(new Worker(url));
  } catch (e) {
    workers.length = 0;
  }
  const waiting = new Map();  // job -> resolve, reject
  for (const w of workers) {
    w.onmessage = (e) => {
      const {job, arrays, error} = e.data;
      const [resolve, reject] = waiting.get(job);
      waiting.delete(job);
      if (error) reject(new Error(error));
      else resolve(arrays);
    };
  }
  let jobs = 0;
  function decode(packed, info) {
    if (!workers.length) return hostsimDecodeBlock(packed, info, layout);
    const job = jobs++;
    return new Promise((resolve, reject) => {
      waiting.set(job, [resolve, reject]);
      workers[job % workers.length].postMessage({job, packed, info, layout}, [packed.buffer]);
    });
  }

  // The blocks are decoded as soon as they are read, and taken in order.
  let taken = Promise.resolve();
  let failed = false;
  window.hostsimBlock = function (end) {
    if (end === null) {
      taken = taken.then(() => {
        for (const w of workers) w.terminate();
        if (!failed) onDone();
      });
      return;
    }
    const element = document.currentScript.previousElementSibling;
    const info = element.dataset.block.split(" ").map(Number);
    // The text goes as soon as its bytes are read: only they wait for the workers.
    let arrays;
    try {
      arrays = decode(hostsimBase64(element.textContent), info);
    } catch (e) {
      arrays = Promise.reject(e);
    }
    element.remove();
    arrays.catch(() => {});
    taken = taken.then(async () => {
      if (failed) return;
      try {
        const got = await arrays, t = performance.now();
        takeBlock(info, got);
        d.timings.take += performance.now() - t;
        onFrames(d.loaded);
      } catch (e) {
        failed = true;
        onFailure(e);
      }
    });
  };
  return d;
}
