// The inspector and the helpers of the viewer page against the run's own records: what the
// inspector shows of a follower and a pursuer at three frames is the trace's request and the
// CSV's row, every float to the bit; a request left out says so; the helpers drawn at a frame
// are the ones the picture drew from the simulation's record of that frame.
"use strict";
const {test, before, after} = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {makeFolder, removeFolder, runScene, launch, openPage, readCsv, agent, chase} =
    require("./support.js");

let dir, browser, demo, page, csv, trace;

before(async () => {
  dir = makeFolder("inspector");
  browser = await launch();
  demo = runScene(dir, null, ["--trace"]);
  csv = readCsv(path.join(dir, "demo.csv"));
  // frame -> agent -> its calls, in order
  trace = new Map();
  for (const line of fs.readFileSync(path.join(dir, "demo.trace.jsonl"), "utf8").trim().split("\n")) {
    const t = JSON.parse(line);
    if (t.agent === undefined) continue;
    if (!trace.has(t.frame)) trace.set(t.frame, new Map());
    const byAgent = trace.get(t.frame);
    if (!byAgent.has(t.agent)) byAgent.set(t.agent, []);
    byAgent.get(t.agent).push(t);
  }
  ({page} = await openPage(browser, demo));
});

after(async () => {
  if (browser) await browser.close();
  removeFolder(dir);
});

const viewer = (js, arg) => page.evaluate(js, arg);
const f32 = Math.fround;
// "x, y, z" as the inspector writes points.
const floats = (text) => text.split(",").map((s) => f32(Number(s)));
const same = (a, b) => Object.is(f32(a), f32(b)) || (Number.isNaN(a) && Number.isNaN(b));

test("the inspector shows a follower's and a pursuer's figures as the trace and the CSV have them",
     async () => {
  const checked = [];
  for (const name of ["wing1l", "hunterA"]) {
    await viewer((n) => window.hostsimViewer.select(n), name);
    for (const frame of [40, 150, 260]) {
      await viewer((f) => window.hostsimViewer.setFrame(f), frame);
      const shown = await viewer(() => window.hostsimViewer.inspector());
      const what = `${name} at frame ${frame}`;
      assert.ok(shown, `${what}: the inspector is open`);
      assert.equal(shown.frame, `frame ${frame}`);
      const row = csv.get(frame).get(name), next = csv.get(frame + 1).get(name);
      // The agent's state: the CSV's row.
      assert.deepEqual(floats(shown.position), [row.x, row.y, row.z].map(f32), what);
      assert.deepEqual(floats(shown.velocity), [row.vx, row.vy, row.vz].map(f32), what);
      assert.ok(same(Number(shown.speed), row.speed), `${what}: speed ${shown.speed} ${row.speed}`);
      // The change of velocity the step makes: to the next row's.
      const d = [f32(next.vx) - f32(row.vx), f32(next.vy) - f32(row.vy), f32(next.vz) - f32(row.vz)]
          .map(f32);
      const change = f32(Math.sqrt(f32(f32(f32(d[0] * d[0]) + f32(d[1] * d[1])) + f32(d[2] * d[2]))));
      assert.ok(same(Number(shown.change), change), `${what}: change ${shown.change} ${change}`);
      // Each call: the trace's request, its result, its weight and the agent's limits.
      const calls = trace.get(frame).get(name);
      assert.equal(shown.calls.length, calls.length, what);
      calls.forEach((t, k) => {
        const c = shown.calls[k];
        assert.equal(c.behavior, t.behavior, what);
        assert.ok(same(Number(c.weight), t.weight), what);
        assert.ok(c.result.length > 0, what);
        const asked = [];
        if (t.result & 1) asked.push("force");
        if (t.result & 2) asked.push("goal");
        if (t.result & 4) asked.push("speed");
        assert.equal(c.result, asked.join(", "), what);
        if (t.request.force) assert.deepEqual(floats(c.force), t.request.force.map(f32), `${what}: force`);
        if (t.request.goal) assert.deepEqual(floats(c.goal), t.request.goal.map(f32), `${what}: goal`);
        if (t.request.speed !== undefined) {
          assert.ok(same(Number(c.requestSpeed), t.request.speed), `${what}: speed`);
          assert.ok(same(Number(c.goalSpeed), t.request.goalSpeed), `${what}: goal speed`);
        }
        assert.equal(c.leftOut, undefined, what);
        assert.equal(shown.limits, `speed ${t.inputs.speedLimit}, acceleration ${t.inputs.accelLimit}`);
        // The distance to the goal, from the agent's position.
        const g = t.request.goal, p = t.inputs.position;
        const dg = [0, 1, 2].map((c) => f32(f32(g[c]) - f32(p[c])));
        assert.ok(same(Number(c.goalDistance),
                       Math.sqrt(f32(f32(f32(dg[0] * dg[0]) + f32(dg[1] * dg[1])) + f32(dg[2] * dg[2])))),
                  `${what}: to its goal`);
        checked.push(`${name} ${frame} ${t.behavior}`);
      });
      // What the report measures: the follower's place, the pursuer's target.
      const measured = name === "wing1l" ? shown.calls[0].placeDistance : shown.calls[0].targetDistance;
      assert.ok(same(Number(measured),
                     await viewer(([n, k, f]) => window.hostsimViewer.distance(n, k, f),
                                  [name, name === "wing1l" ? "place" : "target", frame])), what);
    }
  }
  assert.equal(checked.length, 6);
  // The panel shows the selected agent's name; letting go closes it.
  assert.equal(await page.locator("#inspector .inspector-head bdi").innerText(), "hunterA");
  await page.locator("#inspector .close").click();
  assert.equal(await viewer(() => window.hostsimViewer.selected), null);
  assert.equal(await page.locator("#inspector").isHidden(), true);
});

test("a request left out of the merge says why", async () => {
  // A weight times the speed limit past the largest float: the force is not a finite number.
  const scene = chase("leftout", [agent("runaway", 0, 0, {speedLimit: 2})],
                      {name: "hare", position: [30, 10, 0]}, {frames: 10});
  scene.assign[0].weight = 3e38;
  const {page: p, errors} = await openPage(browser, runScene(dir, scene));
  await p.evaluate(() => { window.hostsimViewer.select("runaway"); window.hostsimViewer.setFrame(3); });
  const shown = await p.evaluate(() => window.hostsimViewer.inspector());
  assert.equal(shown.calls[0].leftOut, "its force is not a finite number");
  assert.match(shown.calls[0].force, /Infinity|NaN/);
  assert.deepEqual(errors, []);
  await p.close();
});

// The picture's helpers at its helper frames, in world units: the picture maps the world to
// itself at one scale, found from where it marks the ends of the two nodes' paths.
function pictureHelpers(svg, ends) {
  const rects = [...svg.matchAll(/<rect x="([-0-9.]+)" y="([-0-9.]+)" width="8" height="8"/g)]
      .map((m) => [Number(m[1]) + 4, Number(m[2]) + 4]);
  assert.equal(rects.length, ends.length);
  const [[ax, ay], [bx, by]] = rects, [[wx0, wy0], [wx1, wy1]] = ends;
  const scale = Math.hypot(bx - ax, by - ay) / Math.hypot(wx1 - wx0, wy1 - wy0);
  const toWorld = (x, y) => [wx0 + (x - ax) / scale, wy0 - (y - ay) / scale];
  // The helpers are drawn frame after frame: each on its light outline, then in its colour.
  const frames = [];
  const lines = svg.split("\n");
  let current = null;
  for (let k = 0; k < lines.length; ++k) {
    const line = lines[k];
    if (/stroke="#ffffff" stroke-width="1"\/>$/.test(line) && line.startsWith("<path")) {
      // A mark of where an agent stood opens a frame's run of marks and helpers.
      if (!current || current.helpers.length) frames.push(current = {helpers: []});
      continue;
    }
    const halo = line.match(/^<path d="([^"]*)" fill="none" stroke="#ffffff" stroke-opacity="0\.(3|55)"/);
    if (!halo || !current) continue;
    const d = halo[1];
    const nums = [...d.matchAll(/-?[0-9.]+/g)].map((m) => Number(m[0]));
    if (nums[0] > 1060) continue;  // the legend's swatches
    if (d.includes(" A")) {
      const r = nums[2];
      current.helpers.push({kind: "sphere", at: toWorld(nums[0] + r, nums[1]), radius: r / scale});
    } else if (d.endsWith(" Z")) {
      const points = [];
      for (let j = 0; j + 1 < nums.length; j += 2) points.push(toWorld(nums[j], nums[j + 1]));
      current.helpers.push({kind: "stroke", points});
    } else {
      current.helpers.push({kind: "vector", from: toWorld(nums[0], nums[1]), to: toWorld(nums[2], nums[3])});
    }
  }
  return {frames: frames.filter((f) => f.helpers.length), scale};
}

test("the helpers drawn at a frame are those the simulation recorded for it", async () => {
  const svg = fs.readFileSync(path.join(dir, "demo.svg"), "utf8");
  const helperFrames = svg.match(/helpers drawn at frames ([0-9, ]+)/)[1].split(", ").map(Number);
  assert.equal(helperFrames.length, 4);
  const last = Math.max(...csv.keys());
  const ends = ["leader", "circler"].map((n) => [csv.get(last).get(n).x, csv.get(last).get(n).y]);
  const {frames, scale} = pictureHelpers(svg, ends);
  assert.equal(frames.length, 4);
  // Half a pixel of the picture's rounding, and the stamps' own step.
  const tolerance = 0.75 / scale;
  const near = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1]) <= tolerance;
  await viewer(() => window.hostsimViewer.select(null));
  for (let k = 0; k < 4; ++k) {
    const frame = helperFrames[k];
    await viewer((f) => window.hostsimViewer.setFrame(f), frame);
    const page_ = await viewer((f) => window.hostsimViewer.helpersAt(f), frame);
    const drawn = await viewer(() => window.hostsimViewer.drawnHelpers());
    // What the page draws at the frame is all of its helpers there.
    assert.equal(drawn.spheres.length, page_.spheres.length);
    assert.equal(drawn.vectors.length, page_.vectors.length);
    assert.equal(drawn.strokes.length, page_.strokes.length);
    const picture = frames[k].helpers;
    const of = (kind) => picture.filter((h) => h.kind === kind);
    assert.equal(page_.spheres.length, of("sphere").length, `frame ${frame}: spheres`);
    assert.equal(page_.vectors.length, of("vector").length, `frame ${frame}: vectors`);
    assert.equal(page_.strokes.length, of("stroke").length, `frame ${frame}: strokes`);
    assert.ok(page_.spheres.length > 5 && page_.strokes.length > 5, `frame ${frame}`);
    // Each of the page's at the place of one of the picture's.
    for (const s of page_.spheres) {
      const r = Math.max(1.5 / scale, s.radius);
      assert.ok(of("sphere").some((h) => near(h.at, [s.x, s.y]) && Math.abs(h.radius - r) <= tolerance),
                `frame ${frame}: a sphere at ${s.x}, ${s.y}`);
    }
    for (const v of page_.vectors)
      assert.ok(of("vector").some((h) => near(h.from, v.from) && near(h.to, v.to)),
                `frame ${frame}: a vector from ${v.from} to ${v.to}`);
    for (const s of page_.strokes)
      assert.ok(of("stroke").some((h) => h.points.length === s.points.length &&
                                         h.points.every((p, j) => near(p, s.points[j]))),
                `frame ${frame}: a stroke at ${s.at}`);
  }
  // Turned off, none are drawn.
  // The page draws again at the next animation frame.
  await page.locator("#helpers").uncheck();
  await page.waitForFunction(() => window.hostsimViewer.drawnHelpers().spheres.length === 0,
                             null, {timeout: 3000});
  assert.deepEqual(await viewer(() => window.hostsimViewer.drawnHelpers()), {spheres: [], vectors: [], strokes: []});
  await page.locator("#helpers").check();
});
