// The run's data in a viewer page (viewer_page.js): the head, and the blocks of frames as the
// browser reads them. Each block comes in two script elements of base64 of raw deflate, each
// followed by a call of hostsimBlock(): its core (velocities, nodes, distances, places) and its
// calls (every steering call's request and what it drew); each holds, frame after frame, each
// array's bytes in planes (every element's first byte, then every second byte, ...). A few
// workers decode and inflate the blocks while the browser reads on, and the page takes them in
// order: the positions are the velocities added up, frame by frame, in single precision, as the
// simulation added them. The calls of all but the first block wait, compressed, until the whole
// page is read: the browser holds the page's text until then, and the requests would add to it.
"use strict";

// The bytes of a block's base64.
function hostsimBase64(text) {
  if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const packed = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) packed[i] = binary.charCodeAt(i);
  return packed;
}

// One part of a block out of its compressed bytes: `layout` is {fields, callFields: [[name,
// bytes, per]], anyStamps, anyExtras, flat}; `info` the part's numbers: the first frame, the
// frames, the bytes inflated, then the positions set (core) or the stamps and extra draws
// (calls). Runs in a worker (or, without workers, in the page); gives arrays by name.
async function hostsimDecodeBlock(packed, info, layout, pool, calls) {
  const [, n, raw] = info;
  if (typeof DecompressionStream !== "function")
    throw new Error("this browser cannot inflate the page's data (no DecompressionStream)");
  const ds = new DecompressionStream("deflate-raw");
  const writer = ds.writable.getWriter();
  writer.write(packed);
  writer.close();
  const bytes = new Uint8Array(await new Response(ds.readable).arrayBuffer());
  if (bytes.length !== raw) throw new Error(`a block of ${bytes.length} bytes where ${raw} were written`);
  let at = 0;
  // Buffers given back by the page are used again: a crowd's blocks would otherwise leave
  // hundreds of megabytes for the collector.
  const buffer = (n) => {
    const list = pool && pool.get(n);
    return list && list.length ? list.pop() : new ArrayBuffer(n);
  };
  // n elements of `size` bytes out of their planes.
  const take = (count, size, float) => {
    let out;
    if (size === 1) {
      out = new Uint8Array(buffer(count));
      out.set(bytes.subarray(at, at + count));
    } else {
      const u = new Uint32Array(buffer(count * 4));
      const p0 = at, p1 = at + count, p2 = at + 2 * count, p3 = at + 3 * count;
      for (let k = 0; k < count; ++k)
        u[k] = (bytes[p0 + k] | (bytes[p1 + k] << 8) | (bytes[p2 + k] << 16) | (bytes[p3 + k] << 24)) >>> 0;
      out = float ? new Float32Array(u.buffer) : u;
    }
    at += count * size;
    return out;
  };
  const out = {};
  for (const [name, size, per] of calls ? layout.callFields : layout.fields)
    out[name] = take(per * n, size, size === 4 && name !== "stamps" && name !== "extras");
  if (calls) {
    const [, , , stamps, extras] = info;
    // The stamps are kept by the page as they come, not given back.
    if (layout.anyStamps)
      out.stampRecords = [0, 1, 2, 3].map((j) => {
        const a = take(stamps, 4, j >= 2);
        return j >= 2 ? new Float32Array(a) : new Uint32Array(a);
      });
    if (layout.anyExtras)
      out.extraRecords = ["slot", "kind", "ax", "ay", "bx", "by", "radius", "r", "g", "b"].map(
          (name, j) => take(extras, 4, j >= 2));
  } else {
    const fixes = info[3];
    out.fixCounts = take(n, 4);
    out.fixRecords = [take(fixes, 4), take(fixes, 4, true), take(fixes, 4, true)];
    if (!layout.flat) out.fixRecords.push(take(fixes, 4, true));
  }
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
  const layout = {fields: head.fields, callFields: head.callFields, anyStamps: head.anyStamps,
                  anyExtras: head.anyExtras, flat};
  for (const [name] of head.callFields)
    if (["fx", "fy", "fz", "gx", "gy", "gz", "sp", "gs"].includes(name))
      d.fields[name] = new Float32Array(F * C);
  d.callsLoaded = 0;  // frames whose calls are there, from the first

  // A block's core: velocities, nodes, distances, places; the positions added up.
  function takeCore(info, b) {
    const [f0, n] = info;
    for (const [name, , per] of head.fields) {
      if (name === "dist") {
        // Into the series' rows.
        const rows = b.dist;
        for (let f = 0; f < n; ++f)
          for (let s = 0; s < S; ++s) d.distance[s * F + f0 + f] = rows[f * S + s];
      } else {
        d[name].set(b[name], f0 * per);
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

  // A block's calls: results, what they drew, the requests' fields, stamps, extra draws.
  function takeCalls(info, b) {
    const [f0, n] = info;
    for (const [name, , per] of head.callFields)
      if (name !== "stamps" && name !== "extras") (d[name] || d.fields[name]).set(b[name], f0 * per);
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
    d.callsLoaded = f0 + n;
  }

  // Workers that decode the blocks; without them the page decodes them itself.
  const workers = [];
  try {
    const source = `${hostsimDecodeBlock.toString()}
      const pool = new Map();  // bytes -> buffers the page gave back
      onmessage = async (e) => {
        if (e.data.recycle) {
          for (const b of e.data.recycle) {
            if (!pool.has(b.byteLength)) pool.set(b.byteLength, []);
            if (pool.get(b.byteLength).length < 64) pool.get(b.byteLength).push(b);
          }
          return;
        }
        const {job, packed, info, layout, calls} = e.data;
        try {
          const arrays = await hostsimDecodeBlock(packed, info, layout, pool, calls);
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
  const waiting = new Map();  // job -> resolve, reject, worker
  for (const w of workers) {
    w.onmessage = (e) => {
      const {job, arrays, error} = e.data;
      const [resolve, reject] = waiting.get(job);
      waiting.delete(job);
      if (error) reject(new Error(error));
      else resolve({arrays, worker: w});
    };
  }
  // A block's arrays, once taken, go back to the worker that made them (but its stamps, which
  // the page keeps as they are).
  function giveBack(worker, arrays) {
    if (!worker) return;
    const buffers = [];
    for (const [name, v] of Object.entries(arrays)) {
      if (name === "stampRecords") continue;
      for (const a of Array.isArray(v) ? v : [v]) if (a.buffer.byteLength) buffers.push(a.buffer);
    }
    worker.postMessage({recycle: buffers}, buffers);
  }
  let jobs = 0;
  function decode(packed, info, calls) {
    if (!workers.length)
      return hostsimDecodeBlock(packed, info, layout, null, calls)
          .then((arrays) => ({arrays, worker: null}));
    const job = jobs++;
    return new Promise((resolve, reject) => {
      waiting.set(job, [resolve, reject]);
      workers[job % workers.length].postMessage({job, packed, info, layout, calls}, [packed.buffer]);
    });
  }

  // Each part is decoded as soon as it is read (the calls of later blocks once the page is read),
  // and taken in order.
  let cores = Promise.resolve(), calls = Promise.resolve();
  let failed = false, read = false;
  const waitingCalls = [];  // the calls read before the whole page: [info, packed]
  function take(chain, arrays, info, taker) {
    return chain.then(async () => {
      if (failed) return;
      try {
        const got = await arrays, t = performance.now();
        taker(info, got.arrays);
        giveBack(got.worker, got.arrays);
        d.timings.take += performance.now() - t;
        onFrames(d.loaded);
      } catch (e) {
        failed = true;
        onFailure(e);
      }
    });
  }
  const decoding = (packed, info, calls) => {
    const arrays = decode(packed, info, calls);
    arrays.catch(() => {});
    return arrays;
  };
  window.hostsimBlock = function (end) {
    if (end === null) {
      read = true;
      // The calls that waited, a few in flight at a time, so that their arrays do not pile up.
      cores = cores.then(async () => {
        const pending = waitingCalls.splice(0), inFlight = [];
        for (const [info, packed] of pending) {
          calls = take(calls, decoding(packed, info, true), info, takeCalls);
          inFlight.push(calls);
          if (inFlight.length >= 4) await inFlight.shift();
        }
        return calls;
      }).then(() => {
        for (const w of workers) w.terminate();
        if (!failed) onDone();
      });
      return;
    }
    const element = document.currentScript.previousElementSibling;
    const isCalls = element.dataset.calls !== undefined;
    const info = (isCalls ? element.dataset.calls : element.dataset.block).split(" ").map(Number);
    // The text goes as soon as its bytes are read: only they wait.
    let packed = null, failure = null;
    try {
      packed = hostsimBase64(element.textContent);
    } catch (e) {
      failure = e;
    }
    element.remove();
    if (failure) {
      const arrays = Promise.reject(failure);
      if (isCalls) calls = take(calls, arrays, info, takeCalls);
      else cores = take(cores, arrays, info, takeCore);
    } else if (!isCalls) {
      cores = take(cores, decoding(packed, info, false), info, takeCore);
    } else if (info[0] === 0 || read) {
      calls = take(calls, decoding(packed, info, true), info, takeCalls);
    } else {
      waitingCalls.push([info, packed]);
    }
  };
  return d;
}
