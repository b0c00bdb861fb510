// Finding one's way in a run: the search box among a thousand agents, following an agent, the
// frame box, stepping by N, looping over a range, hiding the legend, and the view kept in the
// page's address, so that a link or a reload opens the same view.
"use strict";
const {test, before, after} = require("node:test");
const assert = require("node:assert/strict");
const {makeFolder, removeFolder, runScene, launch, openPage, agent, chase} = require("./support.js");

let dir, browser, demo, crowd;

before(async () => {
  dir = makeFolder("navigate");
  browser = await launch();
  demo = runScene(dir, null);
  // A thousand pursuers on a grid, named so that many share a beginning.
  const agents = [];
  for (let i = 0; i < 1000; ++i) agents.push(agent(`runner${i}`, (i % 40) * 3, Math.floor(i / 40) * 3));
  crowd = runScene(dir, chase("thousand", agents, {name: "hare", keys: [
    {frame: 0, position: [-20, -20, 0]}, {frame: 80, position: [160, 120, 0]}]}, {frames: 80}));
});

after(async () => {
  if (browser) await browser.close();
  removeFolder(dir);
});

const viewerOf = (page) => (js, arg) => page.evaluate(js, arg);
// The client point of the view's centre.
const viewCentre = async (page) => {
  const r = await page.locator("#view").boundingBox();
  return [r.x + r.width / 2, r.y + r.height / 2];
};

test("the search box finds an agent among a thousand by part of its name, and a node", async () => {
  const {page, errors} = await openPage(browser, crowd);
  const viewer = viewerOf(page);
  const box = page.locator("#search");
  await box.fill("runner73");
  // Completion: the names that begin so, first.
  const matches = await page.locator("#matches .match").allInnerTexts();
  assert.deepEqual(matches.slice(0, 3), ["runner73", "runner730", "runner731"]);
  assert.ok(matches.length <= 12);
  await box.press("ArrowDown");
  await box.press("ArrowDown");
  await box.press("Enter");
  assert.equal(await viewer(() => window.hostsimViewer.selected), "runner731");
  // It is brought to the centre of the view.
  const at = (await viewer(() => window.hostsimViewer.drawnAgents())).find((a) => a.name === "runner731").at;
  const centre = await viewCentre(page);
  assert.ok(Math.hypot(at[0] - centre[0], at[1] - centre[1]) < 2, `${at} ${centre}`);
  // Part of a name inside it; and a node.
  await box.fill("er999");
  assert.deepEqual(await page.locator("#matches .match").allInnerTexts(), ["runner999"]);
  await box.fill("har");
  assert.deepEqual(await page.locator("#matches .match").allInnerTexts(), ["hare (node)"]);
  await page.locator("#matches .match").first().dispatchEvent("mousedown");
  const hare = await viewer(() => {
    const v = window.hostsimViewer;
    return v.view().centre;
  });
  const frame = await viewer(() => window.hostsimViewer.frame);
  const expected = [-20 + (180 * frame) / 80, -20 + (140 * frame) / 80];
  assert.ok(Math.hypot(hare[0] - expected[0], hare[1] - expected[1]) < 1e-3, `${hare} ${expected}`);
  assert.deepEqual(errors, []);
  await page.close();
});

test("following keeps the selected agent at the centre of the view over 50 frames", async () => {
  const {page, errors} = await openPage(browser, crowd);
  const viewer = viewerOf(page);
  await viewer(() => { window.hostsimViewer.select("runner500"); window.hostsimViewer.setFrame(5); });
  // Zoomed in, so that the agent would leave the view were it not followed.
  const r = await page.locator("#view").boundingBox();
  await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
  for (let k = 0; k < 8; ++k) await page.mouse.wheel(0, -300);
  await page.locator("#follow").check();
  const centre = await viewCentre(page);
  let moved = 0, last = null;
  for (let f = 6; f <= 55; ++f) {
    await viewer((frame) => window.hostsimViewer.setFrame(frame), f);
    const at = (await viewer(() => window.hostsimViewer.drawnAgents())).find((a) => a.name === "runner500").at;
    assert.ok(Math.hypot(at[0] - centre[0], at[1] - centre[1]) < 3, `frame ${f}: ${at} ${centre}`);
    const world = await viewer(() => window.hostsimViewer.view().centre);
    if (last && Math.hypot(world[0] - last[0], world[1] - last[1]) > 0.1) ++moved;
    last = world;
  }
  assert.ok(moved > 40, `the view moved with it at ${moved} of 50 frames`);
  // Playing too.
  await viewer(() => window.hostsimViewer.play());
  await page.waitForFunction(() => window.hostsimViewer.frame > 65 || !window.hostsimViewer.playing);
  await viewer(() => window.hostsimViewer.pause());
  const at = (await viewer(() => window.hostsimViewer.drawnAgents())).find((a) => a.name === "runner500").at;
  assert.ok(Math.hypot(at[0] - centre[0], at[1] - centre[1]) < 3);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the frame box, the step and the loop move through the run as asked", async () => {
  const {page, errors} = await openPage(browser, demo);
  const viewer = viewerOf(page);
  const frame = () => viewer(() => window.hostsimViewer.frame);
  // A frame typed in.
  await page.locator("#frame").fill("123");
  await page.locator("#frame").press("Enter");
  assert.equal(await frame(), 123);
  // Steps of 5, by the buttons and the keys.
  await page.locator("#step").fill("5");
  await page.locator("#step").press("Enter");
  await page.locator("#next").click();
  assert.equal(await frame(), 128);
  await page.locator("#view").click({position: {x: 5, y: 5}});
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await frame(), 118);
  assert.equal(await page.locator("#frame").inputValue(), "118");
  // Looping over 40 to 60 at 8x: the frames stay inside and come round again.
  await page.locator("#loop-from").fill("40");
  await page.locator("#loop-from").press("Enter");
  await page.locator("#loop-to").fill("60");
  await page.locator("#loop-to").press("Enter");
  await page.locator("#loop").check();
  await page.locator("#speed").selectOption("8");
  const seen = await viewer(async () => {
    const v = window.hostsimViewer, out = [];
    v.play();
    const t = performance.now();
    while (performance.now() - t < 1500) {
      await new Promise((r) => requestAnimationFrame(r));
      out.push(v.frame);
    }
    v.pause();
    return out;
  });
  assert.ok(seen.every((f) => f >= 40 && f <= 60), `${Math.min(...seen)}..${Math.max(...seen)}`);
  assert.ok(seen.some((f, k) => k > 0 && f < seen[k - 1]), "it came round");
  // The legend hides and comes back.
  await page.locator("#show-legend").uncheck();
  assert.equal(await page.locator("#legend").isHidden(), true);
  await page.locator("#show-legend").check();
  assert.equal(await page.locator("#legend").isVisible(), true);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the view in the address: a link opens the view it names, and a reload keeps it", async () => {
  const {page, errors} = await openPage(browser, demo, {fragment: "frame=120&agent=wing2r&zoom=4&at=100,20"});
  const viewer = viewerOf(page);
  assert.equal(await viewer(() => window.hostsimViewer.frame), 120);
  assert.equal(await viewer(() => window.hostsimViewer.selected), "wing2r");
  let view = await viewer(() => window.hostsimViewer.view());
  assert.ok(Math.abs(view.scale / view.fittedScale - 4) < 1e-6, JSON.stringify(view));
  assert.ok(Math.hypot(view.centre[0] - 100, view.centre[1] - 20) < 1e-6, JSON.stringify(view));
  const [x, y] = await viewer(() => window.hostsimViewer.worldToClient(100, 20));
  const centre = await viewCentre(page);
  assert.ok(Math.hypot(x - centre[0], y - centre[1]) < 0.5);
  // The view changes; the address follows, and a reload opens the same view.
  await viewer(() => { window.hostsimViewer.setFrame(200); window.hostsimViewer.select("hunterC"); });
  const r = await page.locator("#view").boundingBox();
  await page.mouse.move(r.x + 300, r.y + 200);
  await page.mouse.wheel(0, -200);
  await page.waitForFunction(() => location.hash.includes("agent=hunterC") && location.hash.includes("frame=200"));
  await page.waitForTimeout(300);
  const before = await viewer(() => window.hostsimViewer.view());
  await page.reload();
  await page.waitForFunction(() => window.hostsimViewer && window.hostsimViewer.ready);
  assert.equal(await viewer(() => window.hostsimViewer.frame), 200);
  assert.equal(await viewer(() => window.hostsimViewer.selected), "hunterC");
  view = await viewer(() => window.hostsimViewer.view());
  assert.ok(Math.abs(view.scale - before.scale) / before.scale < 1e-5, `${view.scale} ${before.scale}`);
  assert.ok(Math.hypot(view.centre[0] - before.centre[0], view.centre[1] - before.centre[1]) < 1e-4);
  assert.deepEqual(errors, []);
  await page.close();
});
