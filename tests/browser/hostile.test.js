// Runs a user would not expect to break the page: coordinates far from the origin, the wheel
// turned hard, names that hold direction controls or run to hundreds of characters, and a
// window that changes its size.
"use strict";
const {test, before, after} = require("node:test");
const assert = require("node:assert/strict");
const {makeFolder, removeFolder, runScene, launch, openPage, agent, chase} = require("./support.js");

let dir, browser;

before(async () => {
  dir = makeFolder("hostile");
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  removeFolder(dir);
});

const viewer = (page, js, arg) => page.evaluate(js, arg);

// Where the view stands: the client point of the world's origin and of (1, 0).
const viewState = (page) => viewer(page, () => {
  const v = window.hostsimViewer;
  return [v.worldToClient(0, 0), v.worldToClient(1, 0)];
});

// Turns the wheel over the middle of the view `times` times by `delta` each.
async function turnWheel(page, times, delta) {
  const r = await page.locator("#view").boundingBox();
  await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
  for (let k = 0; k < times; ++k) await page.mouse.wheel(0, delta);
}

// The drawn agents lie inside the view, and the page still answers and draws another frame.
async function expectDrawnInView(page, what) {
  const r = await page.locator("#view").boundingBox();
  const agents = await viewer(page, () => window.hostsimViewer.drawnAgents());
  for (const a of agents) {
    if (!a.at) continue;
    assert.ok(a.at[0] >= r.x && a.at[0] <= r.x + r.width && a.at[1] >= r.y &&
              a.at[1] <= r.y + r.height, `${what}: ${a.name} drawn at ${a.at}, the view ${JSON.stringify(r)}`);
  }
}

test("far from the origin the page opens, draws, and zooms within bounds", async () => {
  // A coordinate of 1e25 crashed the tab: its grid loop's step fell below the coordinates'
  // rounding and the loop never advanced.
  for (const at of [1e25, 3e11, -2e30]) {
    const run = runScene(dir, chase(`far${String(at).replace(/[^0-9a-z]/gi, "")}`,
                                    [agent("fox", at, at)], {name: "hare", position: [at, at, 0]},
                                    {frames: 20}));
    const {page, errors} = await openPage(browser, run);
    await expectDrawnInView(page, `at ${at}`);
    const fox = (await viewer(page, () => window.hostsimViewer.drawnAgents()))[0];
    const colour = (await viewer(page, ([x, y]) => window.hostsimViewer.pixelAt(x, y), fox.at)).slice(0, 3);
    assert.ok(colour.every((c, i) => Math.abs(c - fox.colour[i]) < 12), `at ${at}: ${colour} ${fox.colour}`);
    for (const delta of at === 1e25 ? [-1000, 1000] : []) {
      await turnWheel(page, 60, delta);
      await viewer(page, () => window.hostsimViewer.setFrame(10));
      assert.equal(await viewer(page, () => window.hostsimViewer.frame), 10);
    }
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test("60 hard turns of the wheel stay within the zoom's bounds; Fit brings the view back", async () => {
  // 28 turns of -1000 zoomed in so far that the grid loop hung the page.
  const run = runScene(dir, null);
  const {page, errors} = await openPage(browser, run);
  const fitted = await viewState(page);
  const fittedScale = fitted[1][0] - fitted[0][0];
  await turnWheel(page, 60, -1000);
  const [o, e] = await viewState(page);
  const scale = e[0] - o[0];
  assert.ok(scale > fittedScale * 100, `zoomed in: ${scale} against ${fittedScale}`);
  assert.ok(isFinite(o[0]) && isFinite(o[1]) && scale < 1e9, `bounded: ${scale} px a unit`);
  // Still drawing, and the view comes back whole.
  await viewer(page, () => window.hostsimViewer.setFrame(120));
  assert.equal(await viewer(page, () => window.hostsimViewer.frame), 120);
  await turnWheel(page, 60, 1000);
  const [o2, e2] = await viewState(page);
  assert.ok(e2[0] - o2[0] >= fittedScale / 1000 * 0.999, `out no further than a thousandth: ${e2[0] - o2[0]}`);
  await page.locator("#fit").click();
  assert.deepEqual(await viewState(page), fitted);
  assert.deepEqual(errors, []);
  await page.close();
});

// The left edges of the characters (spaces aside) of the text outside the names in the nth
// element of `selector`: of its last such text node, or of the first one that holds `holding`.
// Names within such a text stand between U+2068 and U+2069: their own order is theirs.
const charLefts = (page, selector, nth, holding) => viewer(page, ([selector, nth, holding]) => {
  const row = document.querySelectorAll(selector)[nth];
  const texts = [];
  const walk = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode())
    if (!n.parentElement.closest("bdi")) texts.push(n);
  const text = holding ? texts.find((t) => t.data.includes(holding)) : texts[texts.length - 1];
  const out = [];
  let inside = 0;
  for (let i = 0; i < text.length; ++i) {
    if (text.data[i] === "\u2068") ++inside;
    if (text.data[i] === "\u2069") --inside;
    if (text.data[i] === " " || inside > 0 || text.data[i] === "\u2069") continue;
    const r = document.createRange();
    r.setStart(text, i);
    r.setEnd(text, i + 1);
    out.push(r.getBoundingClientRect().left);
  }
  return {text: text.data, lefts: out};
}, [selector, nth, holding]);

test("names with direction controls change the order of nothing around them", async () => {
  const cases = [
    {what: "an override", behavior: "\u202echase", fox: "\u202efox", hare: "\u202ehare"},
    {what: "a closing isolate before the override", behavior: "\u2069\u202echase",
     fox: "\u2069\u202efox", hare: "\u2069\u202ehare"},
    {what: "embeddings left open", behavior: "\u202bchase", fox: "\u202afox\u202b", hare: "\u202dhare"},
  ];
  for (const c of cases) {
    const run = runScene(dir, chase("bidi", [agent(c.fox, 0, 0), agent("b2", 5, 0)],
                                    {name: c.hare, position: [30, 10, 0]}, {behavior: c.behavior}));
    const {page, errors} = await openPage(browser, run);
    const rows = await page.locator("#legend .row").count();
    assert.ok(rows >= 2, c.what);
    for (let k = 0; k < rows; ++k) {
      const {text, lefts} = await charLefts(page, "#legend .row", k);
      for (let i = 1; i < lefts.length; ++i)
        assert.ok(lefts[i] > lefts[i - 1], `${c.what}: legend row ${k} "${text}" runs backwards`);
    }
    // The behavior's row: its words after the name.
    assert.match(await page.locator("#legend .row").first().innerText(), /\(pursuit\), 2 agents$/);
    // The tip of the agent: its figures after its name and its behavior's.
    const fox = (await viewer(page, () => window.hostsimViewer.drawnAgents()))[0];
    await page.mouse.move(fox.at[0], fox.at[1]);
    await page.locator("#tip").waitFor({state: "visible"});
    const {text, lefts} = await charLefts(page, "#tip", 0, "(pursuit)");
    for (let i = 1; i < lefts.length; ++i)
      assert.ok(lefts[i] > lefts[i - 1], `${c.what}: the tip's "${text}" runs backwards`);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test("a name of 300 characters wraps in the tip and is cut in the legend, its row kept", async () => {
  const long = "n".repeat(150) + " " + "m".repeat(149);
  const run = runScene(dir, chase("long", [agent(long, 0, 0), agent("b2", 5, 0)],
                                  {name: "t".repeat(300), position: [30, 10, 0]}));
  const {page, errors} = await openPage(browser, run);
  const fox = (await viewer(page, () => window.hostsimViewer.drawnAgents())).find((a) => a.name === long);
  await page.mouse.move(fox.at[0], fox.at[1]);
  const tip = page.locator("#tip");
  await tip.waitFor({state: "visible"});
  const box = await tip.boundingBox();
  assert.ok(box.width <= 440, `the tip is ${box.width} px wide`);
  assert.ok(box.x >= 0 && box.x + box.width <= 1280 && box.y + box.height <= 900, JSON.stringify(box));
  assert.ok((await tip.innerText()).replace(/\s/g, "").includes(long.replace(/\s/g, "")), "the whole name");
  // The legend keeps its width and the target's row, cut, with the whole row on pointing.
  const legend = await page.locator("#legend").boundingBox();
  assert.ok(legend.width <= 300, `the legend is ${legend.width} px wide`);
  const row = page.locator("#legend .row").nth(1);
  assert.equal(await row.getAttribute("title"), "t".repeat(300) + " (target of chase)");
  const text = row.locator(".text");
  assert.ok(await text.evaluate((e) => e.scrollWidth > e.clientWidth), "cut with an ellipsis");
  assert.deepEqual(errors, []);
  await page.close();
});

test("the view fits again when the window changes its size, unless it was zoomed", async () => {
  const run = runScene(dir, null);
  const {page, errors} = await openPage(browser, run);
  await viewer(page, () => window.hostsimViewer.setFrame(150));
  for (const [width, height] of [[700, 560], [1600, 1000]]) {
    const before = await viewState(page);
    await page.setViewportSize({width, height});
    await page.waitForFunction((b) => {
      const v = window.hostsimViewer;
      return v.worldToClient(1, 0)[0] - v.worldToClient(0, 0)[0] !== b;
    }, before[1][0] - before[0][0], {timeout: 3000});
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    await expectDrawnInView(page, `at ${width} x ${height}`);
  }
  // Fitted in the larger window, the view is what Fit gives there.
  const fitted = await viewState(page);
  await page.locator("#fit").click();
  assert.deepEqual(await viewState(page), fitted);
  // Zoomed in, a change of size keeps the scale.
  await turnWheel(page, 3, -100);
  const zoomed = await viewState(page);
  await page.setViewportSize({width: 1400, height: 950});
  await page.waitForTimeout(300);
  const after = await viewState(page);
  assert.ok(Math.abs((after[1][0] - after[0][0]) - (zoomed[1][0] - zoomed[0][0])) < 1e-9);
  assert.deepEqual(errors, []);
  await page.close();
});
