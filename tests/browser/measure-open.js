// Opens a viewer page in headless Chromium and prints its size, how long it
// took until the first frame was drawn, and how long drawing a frame and
// playing take. Not a test: the measurement behind the README's figures.
//   node tests/browser/measure-open.js PAGE.html
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const {pathToFileURL} = require("node:url");
const {chromium} = require("playwright-core");

(async () => {
  const file = path.resolve(process.argv[2]);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: ["--no-sandbox"]});
  try {
    const page = await browser.newPage({viewport: {width: 1280, height: 900}});
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const begin = Date.now();
    await page.goto(pathToFileURL(file).href, {timeout: 300000});
    await page.waitForFunction(() => window.hostsimViewer && window.hostsimViewer.ready, null,
                               {timeout: 300000});
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    const opened = (Date.now() - begin) / 1000;
    const figures = await page.evaluate(async () => {
      const v = window.hostsimViewer;
      const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      // Stepping: one frame shown per animation frame, the browser's drawing included.
      await nextFrame();
      const steps = Math.min(v.frameCount - 1, 30);
      const t0 = performance.now();
      for (let k = 1; k <= steps; ++k) {
        v.setFrame(v.startFrame + k);
        await nextFrame();
      }
      const perFrame = (performance.now() - t0) / steps;
      const t1 = performance.now();
      v.select(null);  // draws the plots' lines again
      await nextFrame();
      const plots = performance.now() - t1;
      // Playing at 1x, 30 frames a second, for 3 seconds: how many frames were shown.
      v.setFrame(v.startFrame);
      await nextFrame();
      let shown = 0, last = v.frame;
      const from = v.frame, t2 = performance.now();
      v.play();
      while (performance.now() - t2 < 3000 && v.playing) {
        await nextFrame();
        if (v.frame !== last) { ++shown; last = v.frame; }
      }
      v.pause();
      const seconds = (performance.now() - t2) / 1000;
      return {perFrame, plots, played: v.frame - from, shown, seconds};
    });
    const mb = fs.statSync(file).size / 1e6;
    console.log(`${path.basename(file)}: ${mb.toFixed(1)} MB, first frame drawn ${opened.toFixed(1)} s ` +
                `after opening; a frame draws in ${figures.perFrame.toFixed(1)} ms, the plots in ` +
                `${figures.plots.toFixed(0)} ms; playing at 1x went ${figures.played} frames in ` +
                `${figures.seconds.toFixed(1)} s, showing ${figures.shown} of them`);
    if (errors.length) console.log("page errors:", errors);
  } finally {
    await browser.close();
  }
})();
