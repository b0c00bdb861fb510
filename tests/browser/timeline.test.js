// What happened in a run, on the page's time line: a mark for each setup warning, deletion,
// panel action and pick where the run has it, its text on pointing; and the run's warnings in a
// banner that can be closed.
"use strict";
const {test, before, after} = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {makeFolder, removeFolder, runScene, launch, openPage, agent} = require("./support.js");

let dir, browser, run, report, scene;

before(async () => {
  dir = makeFolder("timeline");
  browser = await launch();
  // A formation recorded at frame 10 that misses a follower until frame 40 (a warning at 10), a
  // pursuit with no target (a warning at the first frame), and a follower deleted at frame 60.
  scene = {
    name: "events", frames: {start: 0, end: 90},
    nodes: [{name: "lead", keys: [{frame: 0}, {frame: 90, position: [60, 20, 0]}]},
            agent("early", -4, 4), agent("late", -4, -4), agent("gone", -8, 0), agent("idle", 10, 10)],
    behaviors: [{class: "FormationBehavior", name: "pack"}, {class: "PursuitBehavior", name: "nothing"}],
    assign: [{agent: "early", behavior: "pack"}, {agent: "late", behavior: "pack"},
             {agent: "gone", behavior: "pack"}, {agent: "idle", behavior: "nothing"}],
    actions: [{frame: 10, do: "open", behavior: "pack"},
              {frame: 10, do: "pick", control: 1010, node: "lead"},
              {frame: 10, do: "selectByName", names: ["early", "gone"]},
              {frame: 10, do: "press", control: 1009},
              {frame: 40, do: "selectByName", names: ["early", "late", "gone"]},
              {frame: 40, do: "press", control: 1009},
              {frame: 40, do: "close"},
              {frame: 60, do: "delete", node: "gone"}],
  };
  run = runScene(dir, scene);
  report = JSON.parse(fs.readFileSync(path.join(dir, "events.report.json"), "utf8"));
});

after(async () => {
  if (browser) await browser.close();
  removeFolder(dir);
});

test("each kind of event has its mark where the run has it, with its text on pointing", async () => {
  const {page, errors} = await openPage(browser, run);
  const marks = await page.locator("#marks .mark").evaluateAll((ms) => ms.map((m) => {
    const r = m.getBoundingClientRect();
    return {frame: Number(m.dataset.frame), kind: m.dataset.kind, x: r.left + r.width / 2};
  }));
  const strip = await page.locator("#marks").boundingBox();
  // The actions, where the scene does them.
  const kindOf = {pick: "pick", selectByName: "pick", delete: "deletion"};
  const expected = scene.actions.map((a) => `${a.frame} ${kindOf[a.do] || "action"}`);
  // The warnings, at the frames the report gives in them.
  assert.ok(report.warnings.length >= 2, JSON.stringify(report.warnings));
  for (const w of report.warnings) expected.push(`${Number(w.match(/: frame (\d+): /)[1])} warning`);
  const shown = marks.map((m) => `${m.frame} ${m.kind}`);
  assert.deepEqual([...shown].sort(), [...expected].sort());
  for (const kind of ["warning", "deletion", "action", "pick"])
    assert.ok(shown.some((s) => s.endsWith(kind)), kind);
  // The deletion's frame is the first without the agent in the CSV.
  const csv = fs.readFileSync(path.join(dir, "events.csv"), "utf8");
  assert.ok(csv.includes("\n59,gone,") && !csv.includes("\n60,gone,"));
  // Each over its frame's place on the scrub bar.
  for (const m of marks)
    assert.ok(Math.abs(m.x - (strip.x + (m.frame / 90) * strip.width)) < 1.5, `${m.kind} at ${m.frame}`);
  // Pointing at the deletion's mark tells what happened; a click goes to its frame.
  const deletion = page.locator('#marks .mark[data-kind="deletion"]');
  await deletion.hover();
  const tip = page.locator("#tip");
  await tip.waitFor({state: "visible"});
  assert.match(await tip.innerText(), /frame 60[\s\S]*deleted gone/);
  await deletion.click();
  assert.equal(await page.evaluate(() => window.hostsimViewer.frame), 60);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the run's warnings stand in a banner that can be closed", async () => {
  const {page, errors} = await openPage(browser, run);
  const banner = page.locator("#warnings");
  assert.equal(await banner.isVisible(), true);
  assert.deepEqual(await page.locator("#warning-list li").allInnerTexts(), report.warnings);
  await page.locator("#close-warnings").click();
  assert.equal(await banner.isHidden(), true);
  // A run without warnings has none.
  const quiet = runScene(dir, null);
  const {page: other} = await openPage(browser, quiet);
  assert.equal(await other.locator("#warnings").isHidden(), true);
  assert.deepEqual(errors, []);
  await other.close();
  await page.close();
});
