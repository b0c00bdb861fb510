// What the browser tests share: running hostsim on a scene made in the test, opening its page
// in headless Chromium, and reading what the page shows.
//
//   HOSTSIM   the hostsim tool (default: build/dev/bin/hostsim)
//   CHROMIUM  the browser (default: /usr/bin/chromium)
"use strict";
const {execFileSync} = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {pathToFileURL} = require("node:url");
const {chromium} = require("playwright-core");

const root = path.resolve(__dirname, "..", "..");
const hostsim = process.env.HOSTSIM || path.join(root, "build", "dev", "bin", "hostsim");
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";

// A folder of the test's own; removed by `removeFolder`.
function makeFolder(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `hostsim-${prefix}-`));
}
function removeFolder(dir) {
  if (dir) fs.rmSync(dir, {recursive: true, force: true});
}

// Runs `scene` (an object, or null for the demonstration) into `dir` with further arguments;
// gives the folder and the scene's name.
function runScene(dir, scene, args = []) {
  if (!scene) {
    execFileSync(hostsim, ["demo", "--out", dir, ...args], {stdio: ["ignore", "ignore", "inherit"]});
    return {dir, name: "demo"};
  }
  const file = path.join(dir, `${scene.name}.json`);
  fs.writeFileSync(file, JSON.stringify(scene));
  execFileSync(hostsim, ["run", file, "--out", dir, ...args], {stdio: ["ignore", "ignore", "inherit"]});
  return {dir, name: scene.name};
}

function launch() {
  return chromium.launch({executablePath: browserPath, args: ["--no-sandbox"]});
}

// Opens NAME.html of a run in a new page and waits until it is ready; `errors` gathers what the
// page reports. `fragment` goes after the address's '#'.
async function openPage(browser, run, {width = 1280, height = 900, fragment = ""} = {}) {
  const page = await browser.newPage({viewport: {width, height}});
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  const url = pathToFileURL(path.join(run.dir, `${run.name}.html`)).href + (fragment ? `#${fragment}` : "");
  await page.goto(url);
  await page.waitForFunction(() => window.hostsimViewer && window.hostsimViewer.ready);
  return {page, errors, url};
}

// frame -> node -> {x, y, z, vx, vy, vz, speed, agent}
function readCsv(file) {
  const lines = fs.readFileSync(file, "utf8").trim().split("\n");
  const byFrame = new Map();
  for (const line of lines.slice(1)) {
    const cells = line.split(",");
    const [frame, node] = cells;
    const [x, y, z, vx, vy, vz, speed] = cells.slice(2).map((c) => (c === "" ? null : +c));
    if (!byFrame.has(+frame)) byFrame.set(+frame, new Map());
    byFrame.get(+frame).set(node, {x, y, z, vx, vy, vz, speed, agent: vx !== null});
  }
  return byFrame;
}

// An agent node of a scene.
function agent(name, x, y, more = {}) {
  return {name, position: [x, y, 0],
          agent: {speedLimit: 1, accelLimit: 0.1, velocity: [0.5, 0, 0], ...more}};
}

// A scene of pursuers after one target node.
function chase(name, agents, target, {behavior = "chase", frames = 60, extra = {}} = {}) {
  return {
    name, frames: {start: 0, end: frames},
    nodes: [target, ...agents],
    behaviors: [{class: "PursuitBehavior", name: behavior, params: {target: target.name}}],
    assign: agents.map((a) => ({agent: a.name, behavior})),
    ...extra,
  };
}

module.exports = {hostsim, makeFolder, removeFolder, runScene, launch, openPage, readCsv, agent, chase};
