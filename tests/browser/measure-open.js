// Opens a viewer page in headless Chromium and measures it: its size, the time from opening it
// to its first frame on the screen and to every frame read, a frame while playing (from one on
// the screen to the next, playing faster than the page can draw, and the page's own drawing
// time of a frame), and the browser's peak memory. Not a test: the measurement behind the figures in
// bench/results/ (scripts/bench-viewer.sh runs it).
//   node tests/browser/measure-open.js PAGE.html [--json]
//
// The memory is the proportional set size (PSS: each shared page counted in equal parts) of
// the browser and every process under it (the processes under this one), summed, sampled every 50 ms from before the page is
// opened until the measurement ends; the peak of those sums is given.
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const {pathToFileURL} = require("node:url");
const {chromium} = require("playwright-core");

// The PSS of the processes under `root` (not itself), in bytes.
function treePss(root) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch (e) { /* gone */ }
  }
  let total = 0;
  const visit = (pid) => {
    if (pid !== root) try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const m = rollup.match(/^Pss:\s+(\d+) kB/m);
      if (m) total += Number(m[1]) * 1024;
    } catch (e) { /* gone */ }
    for (const c of children.get(pid) || []) visit(c);
  };
  visit(root);
  return total;
}

(async () => {
  const file = path.resolve(process.argv[2]);
  const asJson = process.argv.includes("--json");
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: ["--no-sandbox"]});
  // The browser is this process's child.
  let peak = 0;
  const sampler = setInterval(() => { peak = Math.max(peak, treePss(process.pid)); }, 50);
  try {
    const page = await browser.newPage({viewport: {width: 1280, height: 900}});
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(pathToFileURL(file).href, {timeout: 600000, waitUntil: "commit"});
    await page.waitForFunction(() => window.hostsimViewer && window.hostsimViewer.firstFrameShown,
                               null, {timeout: 600000, polling: 20});
    await page.waitForFunction(() => window.hostsimViewer.ready, null, {timeout: 600000});
    const figures = await page.evaluate(async () => {
      const v = window.hostsimViewer;
      const nav = performance.getEntriesByType("navigation")[0];
      const firstFrame = v.firstFrameShown, ready = performance.now();
      const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      await nextFrame();
      // Stepping: one frame shown per animation frame, the browser's painting included.
      const steps = Math.min(v.frameCount - 1, 30);
      const t0 = performance.now();
      for (let k = 1; k <= steps; ++k) {
        v.setFrame(v.startFrame + k);
        await nextFrame();
      }
      const perStep = (performance.now() - t0) / steps;
      // Playing at 1x, 30 frames a second, for 3 seconds: the frames shown, and the page's
      // time drawing each.
      v.setFrame(v.startFrame);
      await nextFrame();
      const before = v.timings;
      let shown = 0, last = v.frame;
      const from = v.frame, t2 = performance.now();
      v.play();
      while (performance.now() - t2 < 3000 && v.playing) {
        await nextFrame();
        if (v.frame !== last) { ++shown; last = v.frame; }
      }
      v.pause();
      const after = v.timings;
      const seconds = (performance.now() - t2) / 1000, played = v.frame - from;
      // Playing at 8x, faster than the page can draw: the time from one frame on the screen to
      // the next, the browser's painting included.
      v.setFrame(v.startFrame);
      await nextFrame();
      document.getElementById("speed").value = "8";
      document.getElementById("speed").dispatchEvent(new Event("change"));
      let fast = 0;
      last = v.frame;
      const t3 = performance.now();
      v.play();
      while (performance.now() - t3 < 3000 && v.playing) {
        await nextFrame();
        if (v.frame !== last) { ++fast; last = v.frame; }
      }
      const fastMs = (performance.now() - t3) / fast;
      v.pause();
      return {firstFrame: firstFrame / 1000, ready: ready / 1000, perStep, played,
              shown, seconds, drawMs: (after.drawing - before.drawing) / (after.drawn - before.drawn),
              frameMs: fastMs, take: after.take / 1000,
              loadEvent: nav ? nav.loadEventStart / 1000 : null};
    });
    await new Promise((r) => setTimeout(r, 200));
    const result = {page: path.basename(file), mb: fs.statSync(file).size / 1e6, ...figures,
                    peakMB: peak / 1e6, errors};
    if (asJson) {
      console.log(JSON.stringify(result));
    } else {
      console.log(`${result.page}: ${result.mb.toFixed(1)} MB; first frame on the screen ` +
                  `${result.firstFrame.toFixed(2)} s after opening, every frame read ` +
                  `${result.ready.toFixed(1)} s; playing, a frame takes ${result.frameMs.toFixed(1)} ms ` +
                  `from one on the screen to the next (${result.drawMs.toFixed(1)} ms of them the ` +
                  `page's drawing), stepping ${result.perStep.toFixed(1)} ms; playing at 1x went ` +
                  `${result.played} frames in ${result.seconds.toFixed(1)} s, showing ${result.shown}; ` +
                  `the browser's peak memory ${(result.peakMB / 1000).toFixed(2)} GB`);
      if (errors.length) console.log("page errors:", errors);
    }
  } finally {
    clearInterval(sampler);
    await browser.close();
  }
})();
