// The inspector of a viewer page (viewer_page.js): for the selected agent at the frame shown,
// its state and limits, and for each behavior acting on it what the behavior asked for in its
// steering call, as the run recorded it (the figures of the trace, every float in full), with
// a small plot of its speed and distance over the run.
"use strict";

// `run`: the run's head and data, the page's state and colours, the element to fill; `page`:
// what the page does when the inspector asks.
function makeViewerInspector(run, page) {
  const {head, data, start, F, state, agentCss, seriesOfAgent, speedOf, container} = run;
  const {nameHtml, escapeHtml, select} = page;
  const A = data.A, C = data.C;
  const fr = Math.fround;
  const STEER_FORCE = 1, STEER_GOAL = 2, STEER_SPEED = 4, NO_CALL = 255;

  // The shortest text that reads back as the same single-precision number, as the trace writes
  // numbers.
  function f32(v) {
    if (!isFinite(v)) return isNaN(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity";
    if (v === 0) return Object.is(v, -0) ? "-0" : "0";
    for (let p = 1; p <= 9; ++p) {
      const s = v.toPrecision(p);
      if (fr(Number(s)) === v) return String(Number(s));
    }
    return String(v);
  }
  const vec = (xs) => xs.map(f32).join(", ");
  const length = (x, y, z) => fr(Math.sqrt(fr(fr(fr(x * x) + fr(y * y)) + fr(z * z))));

  let shownKey = "", layer = null, layerKey = "";

  // Rows of a table: [label, field, text, after].
  function table(rows) {
    return `<table>${rows.map(([label, field, text, after]) =>
      `<tr><th>${label}</th><td><span data-field="${field}">${text}</span>` +
      `${after ? ` <span class="dim">${after}</span>` : ""}</td></tr>`).join("")}</table>`;
  }

  function figures(i, f) {
    const a = head.agents[i], k = f * A + i;
    const px = data.px[k], py = data.py[k], pz = data.pz ? data.pz[k] : 0;
    const vx = data.vx[k], vy = data.vy[k], vz = data.vz ? data.vz[k] : 0;
    const speed = speedOf(i, f);
    let change = "–", changeAfter = `of ${f32(a.accelLimit)} (the last frame takes no step)`;
    if (f + 1 < data.loaded && start + f + 1 <= a.last) {
      const n = k + A;
      const dx = fr(data.vx[n] - vx), dy = fr(data.vy[n] - vy);
      const dz = data.vz ? fr(data.vz[n] - vz) : 0;
      change = f32(length(dx, dy, dz));
      changeAfter = `of its acceleration limit ${f32(a.accelLimit)} a frame, to frame ${start + f + 1}`;
    }
    const rows = [
      ["position", "position", vec([px, py, pz])],
      ["velocity", "velocity", vec([vx, vy, vz]), "a frame"],
      ["speed", "speed", f32(speed),
       `of its limit ${f32(a.speedLimit)} (${((speed / a.speedLimit) * 100).toFixed(1)}%)`],
      ["change of velocity", "change", change, changeAfter],
    ];
    let html = table(rows);
    // Each behavior's call, in the order the agent asks them.
    a.behaviors.forEach((b, j) => {
      const slot = data.firstSlot[i] + j, at = f * C + slot;
      const behavior = head.behaviors[b];
      const res = data.res[at];
      const get = (name) => (data.fields[name] ? data.fields[name][at] : 0);
      const calls = [];
      let leftOut = "";
      if (f >= data.callsLoaded) {
        calls.push(["asked", "result", "reading the page's requests…"]);
      } else if (res === NO_CALL) {
        calls.push(["asked", "result", "not called at this frame"]);
      } else if (res === 0) {
        calls.push(["asked", "result", "nothing (result 0)"]);
      } else {
        const asked = [];
        if (res & STEER_FORCE) asked.push("force");
        if (res & STEER_GOAL) asked.push("goal");
        if (res & STEER_SPEED) asked.push("speed");
        calls.push(["asked", "result", asked.join(", ") || "nothing", `result ${res}`]);
        if (res & STEER_FORCE) {
          const fx = get("fx"), fy = get("fy"), fz = get("fz");
          calls.push(["force", "force", vec([fx, fy, fz]), `length ${f32(length(fx, fy, fz))}`]);
          if (![fx, fy, fz].every(isFinite)) leftOut = "its force is not a finite number";
        }
        if (res & STEER_GOAL) {
          const gx = get("gx"), gy = get("gy"), gz = get("gz");
          calls.push(["goal", "goal", vec([gx, gy, gz])]);
          calls.push(["to its goal", "goalDistance",
                      f32(length(fr(gx - px), fr(gy - py), fr(gz - pz)))]);
        }
        if (res & STEER_SPEED) {
          const sp = get("sp"), gs = get("gs");
          calls.push(["speed asked", "requestSpeed", f32(sp),
                      `of the limit: ${f32(fr(sp * a.speedLimit))} a frame`]);
          calls.push(["goal's speed", "goalSpeed", f32(gs), "of the limit"]);
          if (!isFinite(sp)) leftOut = leftOut || "its speed is not a finite number";
        }
      }
      // What the report measures for this behavior and agent.
      for (const s of seriesOfAgent[i]) {
        const series = head.series[s];
        if (series.behavior !== b) continue;
        if (series.place !== undefined) {
          const x = data.plx[f * data.P + series.place], y = data.ply[f * data.P + series.place];
          calls.push(["place", "place", isFinite(x) ? vec([x, y]) : "none at this frame"]);
          calls.push(["to its place", "placeDistance", f32(data.distance[s * F + f])]);
        } else {
          calls.push(["to its target", "targetDistance", f32(data.distance[s * F + f])]);
        }
      }
      if (leftOut) calls.push(["left out", "leftOut", leftOut, "the merge skips it"]);
      html += `<section class="call" data-slot="${j}"><h3>${nameHtml(behavior.name)} ` +
              `<span class="dim">(${escapeHtml(behavior.kind)}) · weight ` +
              `<span data-field="weight">${f32(a.weights[j])}</span></span></h3>${table(calls)}</section>`;
    });
    html += table([["limits", "limits",
                    `speed ${f32(a.speedLimit)}, acceleration ${f32(a.accelLimit)}`, "a frame"]]);
    return html;
  }

  // The agent's speed (of its limit) and its distances over the run, the frame shown marked.
  function drawMini(i, f) {
    const canvas = container.querySelector("canvas.mini");
    if (!canvas) return;
    const dpr = window.devicePixelRatio || 1;
    const w = canvas.clientWidth, h = canvas.clientHeight;
    const key = [i, w, h, dpr, data.loaded].join(" ");
    if (!layer || key !== layerKey) {
      layerKey = key;
      layer = layer || document.createElement("canvas");
      layer.width = Math.round(w * dpr);
      layer.height = Math.round(h * dpr);
      const c = layer.getContext("2d");
      c.setTransform(dpr, 0, 0, dpr, 0, 0);
      c.fillStyle = "#171b21";
      c.fillRect(0, 0, w, h);
      const x = (g) => 4 + (F > 1 ? g / (F - 1) : 0.5) * (w - 8);
      const line = (value, top, colour) => {
        c.strokeStyle = colour;
        c.lineWidth = 1.3;
        c.beginPath();
        let pen = false;
        for (let g = 0; g < data.loaded; ++g) {
          const v = value(g);
          if (!isFinite(v)) { pen = false; continue; }
          const y = h - 4 - Math.min(Math.max(v / top, 0), 1) * (h - 16);
          if (pen) c.lineTo(x(g), y); else c.moveTo(x(g), y);
          pen = true;
        }
        c.stroke();
      };
      const a = head.agents[i];
      line((g) => (start + g <= a.last ? speedOf(i, g) / a.speedLimit : NaN), 1, agentCss[i]);
      let top = 0;
      for (const s of seriesOfAgent[i])
        for (let g = 0; g < data.loaded; ++g) top = Math.max(top, data.distance[s * F + g] || 0);
      for (const s of seriesOfAgent[i]) line((g) => data.distance[s * F + g], top || 1, "#e8eaed");
      c.fillStyle = "#9aa0a6";
      c.font = "10px DejaVu Sans, Verdana, sans-serif";
      c.fillText(`speed (of its limit) and distance (up to ${top ? top.toPrecision(3) : 0})`, 4, 10);
    }
    canvas.width = layer.width;
    canvas.height = layer.height;
    const c = canvas.getContext("2d");
    c.drawImage(layer, 0, 0);
    c.setTransform(dpr, 0, 0, dpr, 0, 0);
    const cx = 4 + (F > 1 ? f / (F - 1) : 0.5) * (w - 8);
    c.strokeStyle = "#6fa8ff";
    c.lineWidth = 1.5;
    c.beginPath();
    c.moveTo(cx, 12); c.lineTo(cx, h);
    c.stroke();
  }

  return {
    update() {
      const i = state.selected;
      if (i < 0) {
        container.hidden = true;
        shownKey = "";
        return;
      }
      const f = Math.min(state.frame, data.loaded - 1);
      const key = `${i} ${f} ${data.loaded} ${data.callsLoaded > f}`;
      container.hidden = false;
      if (key !== shownKey) {
        shownKey = key;
        const a = head.agents[i];
        container.innerHTML =
            `<div class="inspector-head"><b>${nameHtml(a.name)}</b>` +
            `<button type="button" class="close" title="Let go">&#10005;</button></div>` +
            `<div class="dim" data-field="frame">frame ${start + f}</div>` +
            (f < 0 ? "" : figures(i, f)) + `<canvas class="mini"></canvas>`;
        container.querySelector(".close").addEventListener("click", () => select(-1));
      }
      if (f >= 0) drawMini(i, f);
    },
    // The figures shown: field -> text, the calls' by behavior in the agent's order.
    describe() {
      if (container.hidden) return null;
      const out = {calls: []};
      for (const e of container.querySelectorAll(":scope > table [data-field], :scope > [data-field]"))
        out[e.dataset.field] = e.textContent;
      for (const section of container.querySelectorAll("section.call")) {
        const call = {behavior: section.querySelector("h3 bdi").textContent};
        for (const e of section.querySelectorAll("[data-field]")) call[e.dataset.field] = e.textContent;
        out.calls.push(call);
      }
      return out;
    },
  };
}
