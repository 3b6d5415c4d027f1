// The launch page of a returning user begun at process start: native code
// loads it hidden while the interface loads, the interface takes it over as
// its launch tab and shows it when the splash ends; behind the first-run
// wizard or the window lock the page waits, unloaded.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { root, screenshot, startWindowManager, startZavo, tempHome, waitFor, xdotool } from "./harness.mjs";

// The page notes whether it was hidden when its load event came.
const page = `<!doctype html><title>Start</title>
  <body style="margin:0;background:rgb(30,160,90)"><script>
    addEventListener("load", () => { document.title = "Start " + document.visibilityState; });
  </script></body>`;

let server;
let launch;
let wm;
const requests = [];
const started = [];

before(async () => {
  wm = await startWindowManager();
  server = http.createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(req.url === "/start.html" ? 200 : 404, { "content-type": "text/html; charset=utf-8" });
    res.end(req.url === "/start.html" ? page : "nie ma");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  launch = `http://127.0.0.1:${server.address().port}/start.html`;
});

after(async () => {
  // Those a failed test left running.
  for (const app of started) await app.stop();
  await new Promise((resolve) => server?.close(resolve) ?? resolve());
  wm?.kill();
});

const recordOf = (home) => path.join(home, "data", "ZavoBrowser", "launch-view.json");

async function start(options) {
  const app = await startZavo(options);
  started.push(app);
  const shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  return { app, shell, value: (expression) => app.value(shell, expression) };
}

// The colour of one pixel of the screen, as "r,g,b".
function screenPixel(x, y) {
  const out = spawnSync("import", ["-window", "root", "-crop", `1x1+${x}+${y}`, "-depth", "8", "txt:-"],
    { encoding: "utf8" }).stdout;
  const m = /\((\d+),(\d+),(\d+)/.exec(out);
  return m ? `${m[1]},${m[2]},${m[3]}` : out;
}

test("a returning user's launch page loads with the early view, hidden, and shows after the splash", async () => {
  const home = tempHome();
  // The first start ends the wizard, which tells native code the next start need not wait.
  const first = await start({ home, args: [launch] });
  await waitFor("the first start's launch tab", () => first.value(`queue.then(() => tabs.length === 2 && tabs[1].live)`));
  assert.equal(JSON.parse(fs.readFileSync(recordOf(home), "utf8")).profile, 0);
  await first.app.stop();

  requests.length = 0;
  const { app, value } = await start({ home, args: [launch] });
  await waitFor("the splash to end", () => value(`!document.getElementById("intro") && queue.then(() => true)`));
  // One page view, the one begun at start, loaded while nothing showed it.
  const [id, url, live, title, shown] = await waitFor("the launch tab's title", async () => {
    const state = await value(`[current.id, current.url, current.live, current.title, current === tabs[1]]`);
    return state[3] === "Start hidden" ? state : null;
  });
  assert.deepEqual([id, url, live, shown], [1000000, launch, true, true]);
  assert.deepEqual(requests.filter((r) => r === "/start.html"), ["/start.html"]);
  const view = await app.pageTarget(launch);
  assert.equal(await app.value(view, "document.visibilityState"), "visible");
  assert.equal(await value(`tabs.length`), 2);
  // A new tab counts on from the taken one.
  await value(`run(() => newTab()).then(() => tabs.map((t) => t.id))`);
  assert.deepEqual(await value(`tabs.map((t) => t.id)`), [1, 1000000, 1000001]);
  await value(`run(() => activate(tabs[1])).then(() => true)`);

  // On screen: the page's own colour where the interface places it.
  const [x, y, w, h] = await value(`area(current)`);
  const geometry = xdotool("getwindowgeometry", "--shell", app.mainWindow()).stdout;
  const left = Number(/X=(-?\d+)/.exec(geometry)[1]);
  const top = Number(/Y=(-?\d+)/.exec(geometry)[1]);
  await waitFor("the launch page on screen", () => screenPixel(left + x + Math.floor(w / 2), top + y + Math.floor(h / 2)) === "30,160,90");
  const out = path.join(root, "tests", "output");
  fs.mkdirSync(out, { recursive: true });
  await screenshot(path.join(out, "launch_view.png"));
  // The program is one instance on the session bus: the next start must not hand over to this one.
  await app.stop();
});

test("behind the wizard or the window lock the launch page waits, unloaded", async () => {
  // A new user: the wizard is open and nothing may load before it ends.
  const home = tempHome();
  const wizard = await start({ home, args: [launch], firstRun: true });
  await waitFor("the wizard", () => wizard.value(`queue.then(() => wizardOpen())`));
  await waitFor("the next start held back", () => wizard.app.lines().length && !fs.existsSync(recordOf(home)));
  requests.length = 0;
  assert.deepEqual(await wizard.value(`[tabs.length, pendingUrl]`), [1, launch]);
  assert.equal((await wizard.app.targets()).some((t) => t.url === launch), false);
  await wizard.value(`run(() => finishWizard()).then(() => true)`);
  await waitFor("the launch page after the wizard", () => wizard.value(`queue.then(() => tabs.length === 2 && tabs[1].live)`));
  assert.ok(fs.existsSync(recordOf(home)));

  // The window lock turned on holds the next start's page back from then on.
  await wizard.value(`(store.startupLock = '1', run(() => rememberLaunch())).then(() => true)`);
  assert.equal(fs.existsSync(recordOf(home)), false);
  await wizard.app.stop();

  requests.length = 0;
  const locked = await start({ home, args: [launch], firstRun: true });
  await waitFor("the lock", () => locked.value(`lockedUI === true && pendingUrl === ${JSON.stringify(launch)}`));
  assert.deepEqual(await locked.value(`tabs.map((t) => [t.id, t.live])`), [[1, false]]);
  assert.equal((await locked.app.targets()).some((t) => t.url === launch), false);
  assert.deepEqual(requests, []);
  await locked.app.stop();
});
