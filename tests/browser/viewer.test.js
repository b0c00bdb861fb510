// The viewer page of the demonstration run, opened from the file system in
// headless Chromium and worked through the page as a user would: scrubbing,
// playing, pointing, selecting a line of the plots. What it shows is checked
// against the run's own CSV and report.
//
//   HOSTSIM     the hostsim tool (default: build/dev/bin/hostsim)
//   CHROMIUM    the browser (default: /usr/bin/chromium)
//   SCREENSHOT  where to keep the screenshot (default: build/browser-tests/viewer.png)
"use strict";
const {test, before, after} = require("node:test");
const assert = require("node:assert/strict");
const {execFileSync} = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {pathToFileURL} = require("node:url");
const {chromium} = require("playwright-core");
const {decodePng} = require("./png.js");

const root = path.resolve(__dirname, "..", "..");
const hostsim = process.env.HOSTSIM || path.join(root, "build", "dev", "bin", "hostsim");
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";
const screenshot =
    process.env.SCREENSHOT || path.join(root, "build", "browser-tests", "viewer.png");

let dir, browser, page, csv, report, pageUrl;
const requests = [];
const errors = [];

// frame -> node -> {x, y, z, agent}
function readCsv(file) {
  const lines = fs.readFileSync(file, "utf8").trim().split("\n");
  assert.equal(lines[0], "frame,node,x,y,z,vx,vy,vz,speed");
  const byFrame = new Map();
  for (const line of lines.slice(1)) {
    const [frame, node, x, y, z, vx] = line.split(",");
    if (!byFrame.has(+frame)) byFrame.set(+frame, new Map());
    byFrame.get(+frame).set(node, {x: +x, y: +y, z: +z, agent: vx !== ""});
  }
  return byFrame;
}

async function scrubTo(frame) {
  const start = await page.evaluate(() => window.hostsimViewer.startFrame);
  await page.locator("#scrub").fill(String(frame - start));
  await page.waitForFunction((f) => window.hostsimViewer.frame === f, frame);
  assert.equal(await page.locator("#frame").inputValue(), String(frame));
}

const drawn = () => page.evaluate(() => window.hostsimViewer.drawnAgents());
const pixel = (x, y) => page.evaluate(([x, y]) => window.hostsimViewer.pixelAt(x, y), [x, y]);
const near = (a, b, tolerance) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "hostsim-viewer-"));
  execFileSync(hostsim, ["demo", "--out", dir], {stdio: ["ignore", "ignore", "inherit"]});
  csv = readCsv(path.join(dir, "demo.csv"));
  report = JSON.parse(fs.readFileSync(path.join(dir, "demo.report.json"), "utf8"));
  browser = await chromium.launch({executablePath: browserPath, args: ["--no-sandbox"]});
  page = await browser.newPage({viewport: {width: 1280, height: 900}});
  page.on("request", (r) => requests.push(r.url()));
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  pageUrl = pathToFileURL(path.join(dir, "demo.html")).href;
  await page.goto(pageUrl);
  await page.waitForFunction(() => window.hostsimViewer && window.hostsimViewer.ready);
});

after(async () => {
  if (browser) await browser.close();
  if (dir) fs.rmSync(dir, {recursive: true, force: true});
});

test("the page opens from the file system on its own, without errors", async () => {
  assert.deepEqual(errors, []);
  // Only the page itself, and its own workers' scripts, which it makes in memory.
  assert.deepEqual(requests.filter((u) => u !== pageUrl && !u.startsWith("blob:")), [],
                   "the page asked for nothing else");
  assert.equal(await page.evaluate(() => window.hostsimViewer.scene), "demo");
  assert.equal(await page.evaluate(() => window.hostsimViewer.frameCount), csv.size);
});

test("after scrubbing to a frame each agent is drawn where the CSV says it stood", async () => {
  // The view maps the world to the screen at one scale, +Y up.
  const [o, ex, ey] = await page.evaluate(() =>
      [[0, 0], [1, 0], [0, 1]].map(([x, y]) => window.hostsimViewer.worldToClient(x, y)));
  const scale = ex[0] - o[0];
  assert.ok(scale > 0);
  assert.ok(near([ex[1] - o[1], ey[0] - o[0], ey[1] - o[1]], [0, 0, -scale], 1e-9));

  for (const frame of [0, 37, 150, 300]) {
    await scrubTo(frame);
    const rows = csv.get(frame);
    const agents = await drawn();
    const agentRows = [...rows].filter(([, r]) => r.agent);
    assert.equal(agents.filter((a) => a.at).length, agentRows.length);
    for (const [name, row] of agentRows) {
      const a = agents.find((d) => d.name === name);
      assert.ok(a && a.at, `${name} drawn at frame ${frame}`);
      const expected = await page.evaluate(([x, y]) => window.hostsimViewer.worldToClient(x, y),
                                           [row.x, row.y]);
      assert.ok(near(a.at, expected, 1), `${name} at frame ${frame}: drawn at ${a.at}, ` +
                `the CSV says ${expected}`);
      // And the canvas shows the agent's colour there, unless another agent stands close.
      const alone = agents.every((b) => b === a || !b.at ||
                                 Math.hypot(b.at[0] - a.at[0], b.at[1] - a.at[1]) > 12);
      if (!alone) continue;
      const [r, g, b] = await pixel(expected[0], expected[1]);
      assert.ok(near([r, g, b], a.colour, 10),
                `${name} at frame ${frame}: pixel ${[r, g, b]}, its colour ${a.colour}`);
    }
  }
});

test("play advances the frame and pause holds it", async () => {
  await scrubTo(10);
  await page.locator("#play").click();
  await page.waitForFunction(() => window.hostsimViewer.frame > 20, null, {timeout: 5000});
  assert.equal(await page.evaluate(() => window.hostsimViewer.playing), true);
  await page.locator("#play").click();
  const held = await page.evaluate(() => window.hostsimViewer.frame);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.hostsimViewer.frame), held);
  assert.equal(await page.locator("#frame").inputValue(), String(held));
  // One step on.
  await page.locator("#next").click();
  assert.equal(await page.evaluate(() => window.hostsimViewer.frame), held + 1);
});

test("pointing at an agent names it, with its behavior, speed and distance", async () => {
  const frame = 150;
  await scrubTo(frame);
  const agents = await drawn();
  const rows = csv.get(frame);
  const cases = [
    {name: "hunterA", behavior: "chase (pursuit)", what: "distance to its target"},
    {name: "wing1l", behavior: "wedge (formation)", what: "distance to its place"},
  ];
  for (const c of cases) {
    const a = agents.find((d) => d.name === c.name);
    await page.mouse.move(a.at[0], a.at[1]);
    const tip = page.locator("#tip");
    await tip.waitFor({state: "visible"});
    const text = await tip.innerText();
    assert.match(text, new RegExp(`^${c.name}\\b`));
    assert.ok(text.includes(c.behavior), text);
    assert.match(text, /speed \d/);
    assert.ok(text.includes(c.what), text);
    if (c.name === "hunterA") {
      // The pursuer's distance is the one between its row and its target's row of the CSV.
      const me = rows.get("hunterA"), target = rows.get("circler");
      const expected = Math.hypot(me.x - target.x, me.y - target.y, me.z - target.z);
      const shown = Number(text.match(/distance to its target (\S+)/)[1]);
      assert.ok(Math.abs(shown - expected) <= 0.006 * Math.max(1, expected), `${shown} ${expected}`);
    }
  }
  // Scrubbing away under a still pointer: the agent has moved on, the tip goes.
  await scrubTo(frame + 40);
  await page.locator("#tip").waitFor({state: "hidden"});
  await page.mouse.move(2, 2);
});

test("the plots hold one line per follower and per pursuer, as the report counts them",
     async () => {
  const plots = await page.evaluate(() => window.hostsimViewer.plots());
  const byKind = Object.fromEntries(plots.map((p) => [p.kind, p.lines]));
  assert.deepEqual(Object.keys(byKind).sort(), ["place", "target"]);
  assert.deepEqual([...byKind.place].sort(), report.followers.map((f) => f.agent).sort());
  assert.deepEqual([...byKind.target].sort(), report.pursuers.map((p) => p.agent).sort());

  // Their values are the report's: mean and largest distance to the place after the settling
  // frames, the closest approach of each pursuer and its first frame within 1 unit.
  const first = report.frames.start, last = report.frames.end;
  for (const f of report.followers) {
    const d = await page.evaluate(([name, a, b]) => {
      const out = [];
      for (let k = a; k <= b; ++k) out.push(window.hostsimViewer.distance(name, "place", k));
      return out;
    }, [f.agent, first + report.settleFrames, last]);
    const mean = d.reduce((s, v) => s + v, 0) / d.length;
    assert.ok(Math.abs(mean - f.meanDistance) < 1e-5, `${f.agent}: ${mean} ${f.meanDistance}`);
    assert.ok(Math.abs(Math.max(...d) - f.maxDistance) < 1e-5, f.agent);
  }
  for (const p of report.pursuers) {
    const d = await page.evaluate(([name, a, b]) => {
      const out = [];
      for (let k = a; k <= b; ++k) out.push(window.hostsimViewer.distance(name, "target", k));
      return out;
    }, [p.agent, first, last]);
    assert.ok(Math.abs(Math.min(...d) - p.closestApproach) < 1e-5, p.agent);
    assert.equal(first + d.findIndex((v) => v <= 1), p.firstFrameWithin1, p.agent);
  }
});

test("selecting a line of the plots highlights its agent, and the cursor follows the scrub bar",
     async () => {
  await scrubTo(200);
  const before = await drawn();
  const other = before.find((a) => a.name === "wing1l");
  const otherPixel = await pixel(other.at[0], other.at[1]);
  // At frame 60 the pursuers' lines lie far apart.
  const at = await page.evaluate(() => window.hostsimViewer.plotPoint("hunterB", "target", 60));
  await page.mouse.click(at[0], at[1]);
  assert.equal(await page.evaluate(() => window.hostsimViewer.selected), "hunterB");
  // The other agents fade; the selected one keeps its colour.
  const faded = await pixel(other.at[0], other.at[1]);
  const brightness = (p) => p[0] + p[1] + p[2];
  assert.ok(brightness(faded) < brightness(otherPixel) - 60, `${faded} vs ${otherPixel}`);
  const me = (await drawn()).find((a) => a.name === "hunterB");
  assert.ok(near((await pixel(me.at[0], me.at[1])).slice(0, 3), me.colour, 10));
  // A click on the agent itself in the view lets go of it.
  await page.mouse.click(me.at[0], me.at[1]);
  assert.equal(await page.evaluate(() => window.hostsimViewer.selected), null);

  // The plot's cursor stands at the frame of the scrub bar.
  for (const frame of [50, 250]) {
    await scrubTo(frame);
    const [x] = await page.evaluate((f) => window.hostsimViewer.plotPoint("hunterC", "target", f),
                                    frame);
    const cursorPixels = await page.evaluate((x) => {
      const canvas = [...document.querySelectorAll(".plot canvas")][1];
      const r = canvas.getBoundingClientRect(), k = canvas.width / r.width;
      const data = canvas.getContext("2d").getImageData(
          Math.floor((x - r.left) * k) - 1, Math.floor(30 * k), 3, Math.floor((r.height - 60) * k)).data;
      let blue = 0;
      for (let i = 0; i < data.length; i += 4)
        if (data[i + 2] > 200 && data[i] < 150) ++blue;
      return blue;
    }, x);
    assert.ok(cursorPixels > 60, `cursor at frame ${frame}: ${cursorPixels} cursor pixels`);
  }
});

test("a screenshot of the viewer has content in the view and in the plots", async () => {
  await scrubTo(150);
  // Pointing at a pursuer, as a user would.
  const a = (await drawn()).find((d) => d.name === "hunterA");
  await page.mouse.move(a.at[0], a.at[1]);
  await page.locator("#tip").waitFor({state: "visible"});
  fs.mkdirSync(path.dirname(screenshot), {recursive: true});
  await page.screenshot({path: screenshot});
  const png = decodePng(fs.readFileSync(screenshot));
  assert.equal(png.width, 1280);
  const rects = await page.evaluate(() => ["#view", "#plots"].map((q) => {
    const r = document.querySelector(q).getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom].map(Math.round);
  }));
  const backgrounds = [[0x14, 0x17, 0x1c], [0x17, 0x1b, 0x21]];
  for (const [[x0, y0, x1, y1], what, least] of [[rects[0], "view", 0.01],
                                                 [rects[1], "plots", 0.04]]) {
    let marked = 0;
    const colours = new Set();
    for (let y = y0; y < y1; ++y)
      for (let x = x0; x < x1; ++x) {
        const i = (y * png.width + x) * png.channels;
        const p = [png.pixels[i], png.pixels[i + 1], png.pixels[i + 2]];
        if (!backgrounds.some((b) => near(p, b, 24))) ++marked;
        colours.add((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
      }
    const share = marked / ((x1 - x0) * (y1 - y0));
    assert.ok(share > least, `${what}: only ${(share * 100).toFixed(2)}% drawn`);
    assert.ok(colours.size > 50, `${what}: only ${colours.size} colours`);
  }
});
