import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { startZavo, waitFor, windowTitles } from "./harness.mjs";

const POPOUT_TITLE = "Zavo · Ctrl+Shift+M — otwórz w oknie głównym";

// Minimising and maximising need a window manager; Xvfb has none of its own.
const hasOpenbox = spawnSync("sh", ["-c", "command -v openbox"]).status === 0;
// Real key presses for the pop-out's own shortcut.
const hasXdotool = spawnSync("sh", ["-c", "command -v xdotool"]).status === 0;
let wm;
let app;
let shell;
let server;
let other;
let site;
const requests = [];

async function invoke(name, args = {}) {
  return app.evaluate(shell, `zavoShell.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`);
}
const device = (action) => invoke("device_action", { action });

before(async () => {
  if (hasOpenbox) {
    wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
    await waitFor("the window manager", () => {
      const r = spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8" });
      return /window id/.test(r.stdout);
    });
  }
  const handler = (req, res) => {
    requests.push(`${req.headers.host}${req.url}`);
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><title>strona ${req.url}</title><a id="out" href="/second" target="_blank">x</a>`);
  };
  server = http.createServer(handler);
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  site = `http://127.0.0.1:${server.address().port}`;
  // Another address of the loopback network that is not a loopback host by name.
  other = http.createServer(handler);
  await new Promise((r) => other.listen(server.address().port, "127.0.0.2", r));
  app = await startZavo();
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
});

after(async () => {
  await app?.stop();
  server?.close();
  other?.close();
  wm?.kill("SIGTERM");
});

test("resources lists the program and its WebKit processes", async () => {
  const first = await invoke("resources");
  assert.equal(first.ok, true, first.error);
  const s = first.value;
  // The bridge hands objects over without keeping their key order.
  assert.deepEqual(Object.keys(s).sort(), ["cpu", "free", "list", "mb", "rate"]);
  const self = s.list.find((r) => r[0] === app.child.pid);
  assert.ok(self, JSON.stringify(s.list));
  assert.equal(self[1], "zavo");
  const names = s.list.map((r) => r[1]);
  assert.ok(names.some((n) => /^WebKitWebProcess$/.test(n)), names.join(","));
  assert.ok(names.some((n) => /^WebKitNetworkProcess$/.test(n)), names.join(","));
  const rowsMb = s.list.reduce((a, r) => a + r[2], 0);
  assert.ok(s.mb >= rowsMb && s.mb >= 20, `mb ${s.mb}, rows ${rowsMb}`);
  assert.ok(s.free > 0);
  // The counters are the machine's: other programs' traffic counts as well.
  assert.ok(typeof s.rate === "number" && s.rate >= 0, `first rate ${s.rate}`);
  for (const r of s.list) assert.ok(r[3] === null || (r[3] >= 0 && r[3] <= 100), JSON.stringify(r));

  // Busy the interface for a moment; the next sample shows its processes working.
  await app.evaluate(shell, `(() => { const end = Date.now() + 400; while (Date.now() < end); return true; })()`);
  const second = (await invoke("resources")).value;
  assert.ok(second.cpu > 0 && second.cpu <= 100, `cpu ${second.cpu}`);
});

test("power answers two bytes", async () => {
  const out = await invoke("power");
  assert.equal(out.ok, true, out.error);
  assert.equal(out.value.length, 2);
  for (const v of out.value) assert.ok(Number.isInteger(v) && v >= 0 && v <= 255);
});

test("device actions answer their texts", async () => {
  assert.deepEqual(await device("update"), { done: true, ok: false, error: "Ta kompilacja nie ma klucza ani serwera aktualizacji." });
  assert.deepEqual(await device("Min"), { done: true, ok: false, error: "Nieznana operacja" });
  assert.deepEqual(await device("args"), { done: true, ok: true, value: "" });
  const clip = await device("clipboard");
  assert.match(clip.value, /^\d+$/);

  const marker = path.join(app.home, "data", "ZavoBrowser", "software-rendering");
  assert.equal((await device("gpu")).value, "Akceleracja wyłączona po restarcie");
  assert.equal(fs.readFileSync(marker, "utf8"), "1");
  assert.equal((await device("gpu")).value, "Akceleracja domyślna po restarcie");
  assert.equal(fs.existsSync(marker), false);

  assert.deepEqual(await device("extras_hide"), { done: true, ok: true, value: "" });
  assert.equal(await app.evaluate(shell, "document.visibilityState").then((r) => r.value), "visible");

  // What the desktop offers differs between machines: either the page starts,
  // or the system says why it could not.
  const defaults = await device("defaults");
  assert.ok(defaults.ok ? defaults.value === "" : /\(os error \d+\)$/.test(defaults.error), JSON.stringify(defaults));
  const downloads = await device("downloads");
  assert.ok(downloads.ok ? downloads.value === "" : downloads.error.length > 0, JSON.stringify(downloads));
});

test("a pop-out opens for a live page view and hides and shows with the interface", async () => {
  assert.equal((await invoke("popout", { id: 77, profile: 0 })).error, "Brak strony");
  const prefs = { private: false, shield: false, denyCookies: false, gestures: false, autoPip: false, blockPopups: false,
    noAddon: false, https: false, autofill: false, nativePasswords: false, blocked: [], permissions: {} };
  const created = await invoke("control", { op: "create", id: 5, profile: 0, url: `${site}/first`, rect: [0, 80, 600, 400], prefs });
  assert.equal(created.ok, true, created.error);
  const page = await app.target(/\/first$/);
  // The pop-out shares the profile's web data with the tab: its cookie too.
  await app.evaluate(page, `(document.cookie = "tab=1; max-age=600; path=/", true)`);

  const opened = await invoke("popout", { id: 5, profile: 0 });
  assert.deepEqual(opened, { done: true, ok: true, value: null });
  await waitFor("the pop-out window", async () => (await windowTitles()).includes(POPOUT_TITLE));
  const targets = await waitFor("the pop-out's view", async () => {
    const all = (await app.targets()).filter((x) => /\/first$/.test(x.url));
    return all.length >= 2 ? all : null;
  });
  // The tab's page view is 600 logical pixels wide; the pop-out is 1024.
  let popout;
  for (const t of targets) if ((await app.evaluate(t, "window.innerWidth")).value === 1024) popout = t;
  assert.ok(popout, "the pop-out's view is 1024 wide");
  const visibility = async () => (await app.evaluate(popout, "document.visibilityState")).value;
  await waitFor("a visible pop-out", async () => (await visibility()) === "visible");
  assert.match((await app.evaluate(popout, "document.cookie")).value, /(^|; )tab=1($|;)/);

  assert.equal((await device("extras_hide")).value, "");
  await waitFor("a hidden pop-out", async () => (await visibility()) === "hidden");
  assert.equal(await app.evaluate(shell, "document.visibilityState").then((r) => r.value), "visible");
  assert.equal((await device("extras_show")).value, "");
  await waitFor("the pop-out shown again", async () => (await visibility()) === "visible");

  // A link with a target, and the page's own window.open, come back to the
  // interface as "external". WebKit lets a page open windows only from a
  // user's gesture, which the inspector stands in for.
  await app.evaluate(shell, `zavoShell.listen("external", (e) => { (window.__external ||= []).push(e.payload); }).then(() => true)`);
  await app.send(popout, "Runtime.evaluate", { expression: `document.getElementById("out").click()`, emulateUserGesture: true });
  await app.send(popout, "Runtime.evaluate", { expression: `window.open(location.href, "_blank")`, emulateUserGesture: true });
  const external = await waitFor("the external events", async () => {
    const v = (await app.evaluate(shell, "window.__external || []")).value;
    return v.length >= 2 ? v : null;
  });
  assert.deepEqual(external, [`${site}/second`, `${site}/first`]);
  assert.equal((await windowTitles()).filter((t) => t === POPOUT_TITLE).length, 1, "no third window");

  // Ctrl+Shift+M sends the page back, unless the policy blocks pop-ups.
  const externals = async () => (await app.evaluate(shell, "window.__external || []")).value;
  const setPolicy = (changes) => invoke("control", { op: "prefs", id: 5, profile: 0, url: "", rect: [0, 0, 1, 1], prefs: { ...prefs, ...changes } });
  if (hasXdotool && hasOpenbox) {
    const activated = spawnSync("xdotool", ["search", "--name", "Ctrl\\+Shift\\+M", "windowactivate", "--sync"], { encoding: "utf8" });
    assert.equal(activated.status, 0, activated.stderr);
    await waitFor("the pop-out focused", async () => (await app.evaluate(popout, "document.hasFocus()")).value);
    const press = () => {
      const r = spawnSync("xdotool", ["key", "ctrl+shift+m"], { encoding: "utf8" });
      assert.equal(r.status, 0, r.stderr);
    };
    assert.equal((await setPolicy({ blockPopups: true })).ok, true);
    press();
    assert.equal((await setPolicy({ blockPopups: false })).ok, true);
    press();
    // Events arrive in order: the one new event is the second press's.
    await waitFor("the shortcut's event", async () => (await externals()).length === 3);
    assert.deepEqual((await externals()).slice(2), [`${site}/first`]);
  }

  // With https-only on, a plain http host is refused and a loopback host is followed.
  assert.equal((await setPolicy({ https: true })).ok, true);
  const port = server.address().port;
  await app.evaluate(popout, `(location.href = "http://127.0.0.2:${port}/refused", true)`);
  await app.evaluate(popout, `(location.href = "${site}/followed", true)`).catch(() => {});
  await waitFor("the loopback page", async () => requests.includes(`127.0.0.1:${port}/followed`));
  assert.ok(!requests.some((r) => r.endsWith("/refused")), requests.join(" "));
  await setPolicy({});
});

test("max and min act on the interface window", { skip: !hasOpenbox && "no window manager" }, async () => {
  // WebKit keeps outerWidth from the first layout; the view follows the window.
  const width = async () => (await app.evaluate(shell, "window.innerWidth")).value;
  const before = await width();
  assert.deepEqual(await device("max"), { done: true, ok: true, value: "" });
  await waitFor("a maximised window", async () => (await width()) >= 1400);
  assert.equal((await device("max")).value, "");
  await waitFor("the window restored", async () => (await width()) === before);

  assert.equal((await device("min")).value, "");
  await waitFor("a minimised window", async () => (await app.evaluate(shell, "document.visibilityState")).value === "hidden");
});

test("exit ends the program with status 0", async () => {
  // The answer may never come back: the program is gone before it could.
  app.evaluate(shell, `zavoShell.invoke("device_action", {action: "exit"})`).catch(() => {});
  const exited = await waitFor("the program to end", () => app.exited, 15000);
  assert.deepEqual(exited, { code: 0, signal: null }, app.stderr);
});
