// A crowd's page: past two thousand agents the page draws the agents and their trails pixel by
// pixel and thins their marks and helpers to what the view can show; it still draws every
// agent where the CSV has it, in its colour, and the selected agent's helpers whatever the
// thinning.
"use strict";
const {test, before, after} = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const {makeFolder, removeFolder, runScene, launch, openPage, readCsv, agent, chase} = require("./support.js");

let dir, browser, run, csv;

before(async () => {
  dir = makeFolder("crowd");
  browser = await launch();
  const agents = [];
  for (let i = 0; i < 2500; ++i)
    agents.push(agent(`c${i}`, (i % 50) * 4, Math.floor(i / 50) * 4,
                      {velocity: [0.5 * Math.cos(i), 0.5 * Math.sin(i), 0]}));
  run = runScene(dir, chase("crowd2500", agents, {name: "target", keys: [
    {frame: 0, position: [-50, 0, 0]}, {frame: 40, position: [250, 100, 0]}]}, {frames: 40}));
  csv = readCsv(path.join(dir, "crowd2500.csv"));
});

after(async () => {
  if (browser) await browser.close();
  removeFolder(dir);
});

test("a crowd is drawn where the CSV has it, its helpers thinned to what the view shows", async () => {
  const {page, errors} = await openPage(browser, run);
  const v = (js, arg) => page.evaluate(js, arg);
  assert.equal(await v(() => window.hostsimViewer.loadedFrames), 41);
  for (const frame of [0, 20, 40]) {
    await v((f) => window.hostsimViewer.setFrame(f), frame);
    const drawn = await v(() => window.hostsimViewer.drawnAgents());
    const rows = csv.get(frame);
    let alone = 0, coloured = 0;
    const expected = await v((xy) => xy.map(([x, y]) => window.hostsimViewer.worldToClient(x, y)),
                             drawn.map((a) => [rows.get(a.name).x, rows.get(a.name).y]));
    drawn.forEach((a, k) => {
      assert.ok(Math.hypot(a.at[0] - expected[k][0], a.at[1] - expected[k][1]) < 1e-3, `${a.name} at ${frame}`);
    });
    // Helpers for a few hundred agents at most, one agent's each.
    const helpers = await v(() => window.hostsimViewer.drawnHelpers());
    // The pixels of agents that stand apart, and away from every goal line, goal sphere and force
    // vector drawn over the crowd: their colour.
    const client = await v((h) => h.spheres.map((s) => [
      window.hostsimViewer.worldToClient(s.x, s.y), window.hostsimViewer.worldToClient(s.x + s.radius, s.y),
      s.agent]).concat(h.vectors.map((w) => [window.hostsimViewer.worldToClient(...w.from),
                                             window.hostsimViewer.worldToClient(...w.to), -1])), helpers);
    const segment = (p, a, b) => {
      const dx = b[0] - a[0], dy = b[1] - a[1], l = dx * dx + dy * dy;
      const t = l ? Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / l)) : 0;
      return Math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
    };
    const clear = (p) => client.every(([c, rim, agent], k) => {
      if (k < helpers.spheres.length) {
        const r = Math.max(1.5, Math.hypot(rim[0] - c[0], rim[1] - c[1]));
        return Math.abs(Math.hypot(p[0] - c[0], p[1] - c[1]) - r) > 4 &&
               segment(p, drawn[agent].at, c) > 4;
      }
      return segment(p, c, rim) > 4;
    });
    const sample = drawn.filter((a, k) => k % 10 === 0 && clear(a.at) &&
        drawn.every((b) => b === a || Math.hypot(b.at[0] - a.at[0], b.at[1] - a.at[1]) > 9));
    const pixels = await v((at) => at.map(([x, y]) => window.hostsimViewer.pixelAt(x, y)),
                           sample.map((a) => a.at));
    sample.forEach((a, j) => {
      ++alone;
      if (pixels[j].slice(0, 3).every((c, k) => Math.abs(c - a.colour[k]) <= 2)) ++coloured;
    });
    assert.ok(alone > 10, `frame ${frame}: ${alone} agents to look at`);
    assert.equal(coloured, alone, `frame ${frame}: ${coloured} of ${alone} in their colour`);
    const agents = new Set(helpers.spheres.map((s) => s.agent));
    assert.ok(helpers.spheres.length > 20 && helpers.spheres.length <= 301, `${helpers.spheres.length}`);
    assert.equal(agents.size, helpers.spheres.length);
    assert.equal((await v((f) => window.hostsimViewer.helpersAt(f), frame)).spheres.length, 2500);
  }
  // The selected agent's helpers are drawn, wherever it stands.
  for (const name of ["c1", "c2499", "c1234"]) {
    await v((n) => window.hostsimViewer.select(n), name);
    const index = Number(name.slice(1));
    const helpers = await v(() => window.hostsimViewer.drawnHelpers());
    assert.ok(helpers.spheres.some((s) => s.agent === index), name);
  }
  // Playing shows its frames.
  await v(() => { window.hostsimViewer.setFrame(0); window.hostsimViewer.play(); });
  await page.waitForFunction(() => window.hostsimViewer.frame > 15);
  await v(() => window.hostsimViewer.pause());
  assert.deepEqual(errors, []);
  await page.close();
});
