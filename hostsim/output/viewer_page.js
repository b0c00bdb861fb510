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
  const firstSlot = data.firstSlot;

  // ------------------------------------------------------------ colours
  const {hsl, css, behaviorHue, agentColour, agentCss, groups, agentGroup, nodeColour} =
      makeViewerColours(head);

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

  const drawing = makeViewerView({head, data, A, N, start, view, ctx, state, groups, agentCss, css,
                                  nodeColour, seriesOfAgent, slotOfSeries, alive, lastOf,
                                  nodeAlive, ax, ay, nx, ny, toX, toY, centreOn, drawnX, drawnY,
                                  viewSize});
  const {niceStep} = drawing;

  // ------------------------------------------------------------ legend, tip
  makeViewerLegend({head, hsl, css, behaviorHue, agentCss, nodeColour});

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

  // ------------------------------------------------------------ the inspector and the plots
  const inspector = makeViewerInspector(
      {head, data, start, F, state, agentCss, seriesOfAgent, speedOf, container: $("inspector")},
      {nameHtml, escapeHtml, select, pause, setFrame});
  const plotter = makeViewerPlots(
      {head, F, start, distance: data.distance, groups, agentColour, agentCss, css, niceStep,
       state, container: $("plots")},
      {redraw, showTip, hideTip, nameHtml, fmt, select, pause, setFrame});
  let complete = false;  // every frame read

  // ------------------------------------------------------------ the time line, warnings, search
  makeViewerControls({head, start, F, showTip, hideTip, pause, setFrame, findName});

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
  let shownUpTo = 0, callsShownUpTo = 0;  // frames there when the view was drawn last
  function renderNow() {
    const began = performance.now();
    shownUpTo = data.loaded;
    callsShownUpTo = data.callsLoaded;
    drawing.draw();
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
    // An animation frame's time is when the frame began, which can be before the clock was
    // last set: no time has passed then, rather than a frame back.
    const elapsed = Math.max(0, now - playClock);
    let target = Math.floor(playFrom + (elapsed / 1000) * 30 * state.speed);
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
                   state.frame < data.callsLoaded && state.frame >= callsShownUpTo ||
                   wantedFrame >= 0 && wantedFrame < count;
    goToWanted();
    const now = performance.now();
    if (now - pathsAt > 500) {
      pathsAt = now;
      drawing.invalidate();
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
    helpersAt(frame) { return drawing.helpersAt(frame - start); },
    drawnHelpers: () => drawing.drawnHelpers(),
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
