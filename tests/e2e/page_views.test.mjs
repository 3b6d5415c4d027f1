// Page views in the real program: created, driven and closed through the
// control command, with pages from a loopback server.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { startZavo, tempHome, waitFor, windowTitles } from "./harness.mjs";

const pages = {
  "/page.html": `<!doctype html><title>Strona testowa</title>
    <p id="quote">Zażółć gęślą jaźń</p>`,
  "/other.html": `<!doctype html><title>Inna strona</title><p>inna</p>`,
  "/video.html": `<!doctype html><title>Film</title>
    <video id="v" width="320" height="180" muted autoplay playsinline></video>
    <script>
      // A video with real frames and no file: a painted canvas as its source.
      const c = document.createElement("canvas");
      c.width = 320; c.height = 180;
      const g = c.getContext("2d");
      let n = 0;
      setInterval(() => { g.fillStyle = n++ % 2 ? "#c00" : "#00c"; g.fillRect(0, 0, 320, 180); }, 50);
      const v = document.getElementById("v");
      try { v.srcObject = c.captureStream(20); v.play().catch(() => {}); } catch (e) {}
    </script>`,
};

let server;
let base;
let app;
let shell;
let downloads;

const noPrefs = {};

function control(op, id, url = "", prefs = noPrefs, rect = [0, 60, 800, 500]) {
  return app.evaluate(shell, `zavoShell.invoke("control", ${JSON.stringify({ op, id, profile: 0, url, rect, prefs })})`);
}

async function ok(op, id, url, prefs, rect) {
  const out = await control(op, id, url, prefs, rect);
  assert.equal(out.ok, true, `${op}: ${JSON.stringify(out)}`);
  return out.value;
}

// Creates the tab's page view on `path` (each tab its own address) and waits
// for the page's inspector target and its load.
async function open(id, path, prefs = noPrefs) {
  const url = `${base}${path}?tab=${id}`;
  assert.equal(await ok("create", id, url, prefs), "");
  const page = await app.target(new RegExp(`^${url.replace(/[.?]/g, "\\$&")}$`));
  await waitFor("the page to load", async () => (await app.evaluate(page, "document.readyState")).value === "complete");
  return { page, url };
}

before(async () => {
  server = http.createServer((req, res) => {
    const where = req.url.split("?")[0];
    if (where === "/report") {
      // The suggested name tries to climb out of the downloads folder.
      res.writeHead(200, { "content-type": "application/octet-stream",
        "content-disposition": 'attachment; filename="../../report.txt"' });
      return res.end("raport");
    }
    if (where === "/broken") {
      res.writeHead(200, { "content-type": "application/octet-stream", "content-length": "100000",
        "content-disposition": 'attachment; filename="broken.bin"' });
      res.write("x".repeat(1000));
      return setTimeout(() => res.destroy(), 200);
    }
    const body = pages[where];
    res.writeHead(body ? 200 : 404, { "content-type": "text/html; charset=utf-8" });
    res.end(body ?? "nie ma");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  const home = tempHome();
  downloads = path.join(home, "downloads");
  fs.writeFileSync(path.join(home, "config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  app = await startZavo({ home });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  // Every event the interface receives, kept for the tests to read.
  const listening = await app.evaluate(shell, `(async () => {
    window.__e2eEvents = [];
    for (const name of ["signal", "location", "caption", "popup", "file", "leave"])
      await zavoShell.listen(name, (e) => window.__e2eEvents.push([name, e.payload]));
    return true;
  })()`);
  assert.equal(listening.ok, true, JSON.stringify(listening));
});

after(async () => {
  await app?.stop();
  server?.close();
});

async function events(name) {
  const out = await app.evaluate(shell, `window.__e2eEvents.filter((e) => e[0] === ${JSON.stringify(name)}).map((e) => e[1])`);
  return out.value;
}

test("create, go, resize, hide, show and close a page view", async () => {
  const { page, url } = await open(901, "/page.html");
  // The hooks report the load twice and the title.
  await waitFor("two location events", async () =>
    (await events("location")).filter((p) => p[0] === 901 && p[1] === url).length >= 2);
  await waitFor("the caption", async () => (await events("caption")).some((p) => p[0] === 901 && p[1] === "Strona testowa"));
  assert.equal(await ok("url", 901), url);

  await ok("resize", 901, "", noPrefs, [10, 70, 400, 300]);
  await waitFor("the new size", async () => (await app.evaluate(page, "[innerWidth, innerHeight].join()")).value === "400,300");
  await ok("hide", 901);
  await waitFor("a hidden page", async () => (await app.evaluate(page, "document.visibilityState")).value === "hidden");
  await ok("show", 901, "", noPrefs, [0, 60, 500, 400]);
  await waitFor("a visible page", async () => (await app.evaluate(page, "document.visibilityState")).value === "visible");
  await waitFor("the shown size", async () => (await app.evaluate(page, "[innerWidth, innerHeight].join()")).value === "500,400");

  await ok("go", 901, `${base}/other.html?tab=901`);
  await waitFor("the other page", async () => (await ok("url", 901)) === `${base}/other.html?tab=901`);
  const refused = await control("go", 901, "file:///etc/passwd");
  assert.deepEqual(refused, { done: true, ok: false, error: "Niedozwolony adres" });

  // A second create leaves the live view as it was.
  const again = await control("create", 901, url);
  assert.equal(again.ok, false);
  assert.equal(await ok("url", 901), `${base}/other.html?tab=901`);

  await ok("close", 901);
  assert.deepEqual(await control("url", 901), { done: true, ok: false, error: "Karta jest uśpiona" });
  await waitFor("the view to leave the inspector", async () =>
    !(await app.targets()).some((t) => t.url === `${base}/other.html?tab=901`));
});

test("a bridge message from the page arrives as a signal and the page stays", async () => {
  const { page, url } = await open(902, "/page.html");
  await app.evaluate(page, `(() => {
    const r = document.createRange();
    r.selectNodeContents(document.getElementById("quote"));
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    return true;
  })()`);
  await ok("selection", 902);
  await waitFor("the selection signal", async () =>
    (await events("signal")).some((p) => p[0] === 902 && p[1] === "selection" && p[2] === "Zażółć gęślą jaźń"));
  assert.equal(await ok("url", 902), url);
  // The page's own scripts never see the bridge's globals.
  assert.equal((await app.evaluate(page, "typeof window.__zavoCommand")).value, "undefined");
  await ok("close", 902);
});

test("a page view has no way to the command bridge", async () => {
  const { page } = await open(903, "/page.html");
  const seen = await app.evaluate(page, `({
    api: typeof window.zavoShell,
    deliver: typeof window.__zavoShellDeliver,
    handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zavoBridge),
  })`);
  assert.deepEqual(seen.value, { api: "undefined", deliver: "undefined", handler: "undefined" });
  await ok("close", 903);
});

test("blocked hosts: refused at creation and at navigation", async () => {
  const blocked = await control("create", 903, "https://ads.blocked.example/", { blocked: ["blocked.example"] });
  assert.deepEqual(blocked, { done: true, ok: false, error: "Witryna zablokowana" });
  const dotted = await control("create", 903, "https://blocked.example./", { blocked: ["blocked.example"] });
  assert.deepEqual(dotted, { done: true, ok: false, error: "Witryna zablokowana" });

  const { url } = await open(903, "/page.html");
  await ok("prefs", 0, "", { blocked: ["127.0.0.1"] });
  await ok("go", 903, `${base}/other.html?tab=903`);
  await waitFor("the blocked signal", async () => (await events("signal")).some((p) => p[0] === 903 && p[1] === "blocked"));
  assert.equal(await ok("url", 903), url);
  await ok("prefs", 0, "", noPrefs);
  await ok("close", 903);
});

test("with the shield on, the content filter refuses tracker requests, in every view given it", async () => {
  // The second view shares the filter the first one had compiled.
  for (const id of [904, 905]) {
    const { page } = await open(id, "/page.html", { shield: true });
    const session = await app.connect(page);
    const seen = [];
    session.ws.addEventListener("message", (ev) => {
      const msg = JSON.parse(ev.data);
      if (msg.method !== "Target.dispatchMessageFromTarget") return;
      const inner = JSON.parse(msg.params.message);
      if (inner.method === "Console.messageAdded") seen.push(inner.params.message.text);
      if (inner.method === "Network.loadingFailed") seen.push(`failed: ${inner.params.errorText}`);
    });
    await app.send(page, "Console.enable");
    await app.send(page, "Network.enable");
    // The filter is added shortly after creation: try until it refuses.
    let n = 0;
    await waitFor(`a request refused by the content blocker in view ${id}`, async () => {
      await app.evaluate(page, `fetch("https://doubleclick.net/e2e?n=${n++}").then(() => "loaded", (e) => String(e))`);
      return seen.some((t) => /content blocker/i.test(t));
    }, 20000, 200).catch((e) => {
      throw new Error(`${e.message}; seen: ${JSON.stringify(seen)}`);
    });
  }
  const stored = fs.readdirSync(app.home, { recursive: true })
    .filter((f) => /ContentFilters\/.*blocked-urls/.test(f));
  await ok("close", 904);
  await ok("close", 905);
  assert.equal(stored.length, 1, `one compiled list for both views: ${JSON.stringify(stored)}`);
});

test("pip runs its script through Runtime.evaluate and answers from its value", async () => {
  await open(905, "/video.html");
  const out = await control("pip", 905);
  // WebKitGTK has no picture-in-picture (document.pictureInPictureEnabled is
  // not true), so the script's first test answers, for a playing video too.
  assert.equal(out.ok, false, JSON.stringify(out));
  assert.equal(out.error, "Obraz w obrazie jest niedostępny w tym odtwarzaczu.");
  await ok("close", 905);
});

test("clear answers once the page's stored data is gone", async () => {
  const { page } = await open(906, "/page.html");
  await app.evaluate(page, `(localStorage.setItem("kept", "yes"), document.cookie = "c=1; max-age=3600", true)`);
  assert.equal((await app.evaluate(page, `localStorage.getItem("kept")`)).value, "yes");
  assert.equal(await ok("clear", 906), "");
  await ok("reload", 906);
  await waitFor("the reloaded page", async () => (await app.evaluate(page, "document.readyState")).value === "complete");
  assert.equal((await app.evaluate(page, `localStorage.getItem("kept")`)).value, null);
  assert.equal((await app.evaluate(page, `document.cookie`)).value, "");
  await ok("close", 906);
});

test("page downloads: one report at the start and one at the end, inside the downloads folder", async () => {
  await open(907, "/page.html");
  await ok("go", 907, `${base}/report?tab=907`);
  const saved = path.join(downloads, "report.txt");
  await waitFor("the finished download", async () => (await events("file")).some((p) => p[2] === "done"));
  await ok("go", 907, `${base}/broken?tab=907`);
  await waitFor("the failed download", async () => (await events("file")).some((p) => p[2] === "error"));
  const reports = (await events("file")).map(([url, file, stage]) => [url.replace(base, ""), file, stage]);
  const broken = path.join(downloads, "broken.bin");
  assert.deepEqual(reports, [
    ["/report?tab=907", saved, "start"],
    ["/report?tab=907", saved, "done"],
    ["/broken?tab=907", broken, "start"],
    ["/broken?tab=907", broken, "error"],
  ]);
  assert.equal(fs.readFileSync(saved, "utf8"), "raport");
  await ok("close", 907);

  // A private tab downloads just the same and reports nothing.
  await open(908, "/page.html", { private: true });
  await ok("go", 908, `${base}/report?tab=908`);
  await waitFor("the private download's file", () => fs.existsSync(path.join(downloads, "report (1).txt")));
  assert.equal((await events("file")).length, 4);
  await ok("close", 908);
});

test("pop-ups become tabs and never windows", async () => {
  const { page } = await open(909, "/page.html");
  const before = (await app.targets()).length;
  // A link that opens a new window, followed as a click of the user's.
  const clicked = await app.send(page, "Runtime.evaluate", {
    expression: `(() => { const a = document.createElement("a"); a.href = "${base}/other.html?popup=1";
      a.target = "_blank"; document.body.append(a); a.click(); return true; })()`,
    emulateUserGesture: true, returnByValue: true });
  assert.equal(clicked.result?.result?.value, true, JSON.stringify(clicked));
  await waitFor("the popup event", async () =>
    (await events("popup")).some((p) => p[0] === 909 && p[1] === `${base}/other.html?popup=1`));
  // The page's own window.open is a pop-up too (WebKit asks for it elsewhere).
  await app.send(page, "Runtime.evaluate", { expression: `(window.open("${base}/other.html?popup=2"), true)`,
    emulateUserGesture: true });
  await waitFor("the second popup event", async () =>
    (await events("popup")).some((p) => p[0] === 909 && p[1] === `${base}/other.html?popup=2`));
  const reported = (await events("popup")).filter((p) => p[0] === 909).map((p) => p[1]);
  assert.deepEqual(reported, [`${base}/other.html?popup=1`, `${base}/other.html?popup=2`], "each pop-up once");
  assert.equal((await app.targets()).length, before);
  await ok("close", 909);
});

test("a refused permission is denied at once; any other is asked for", async () => {
  const { page } = await open(910, "/page.html");
  await ok("prefs", 0, "", { permissions: { [base]: ["Geolocation"] } });
  const denied = await app.evaluate(page, `new Promise((resolve) =>
    navigator.geolocation.getCurrentPosition(() => resolve("granted"), (e) => resolve("denied " + e.code)))`);
  assert.deepEqual(denied, { done: true, ok: true, value: "denied 1" });
  await ok("prefs", 0, "", noPrefs);
  // Without a refusal the user is asked: our own prompt appears.
  await app.send(page, "Runtime.evaluate", { expression: `(Notification.requestPermission(), true)`, emulateUserGesture: true });
  await waitFor("the permission prompt", async () => (await windowTitles()).includes("Uprawnienie witryny"));
  // The question goes away with its page.
  await ok("close", 910);
  await waitFor("the prompt to close", async () => !(await windowTitles()).includes("Uprawnienie witryny"));
});

// Keys typed into the X server, as a user would.
function xdotool(...args) {
  return new Promise((resolve, reject) => {
    const p = spawn("xdotool", args, { stdio: "ignore" });
    p.on("error", reject);
    p.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`xdotool ${args.join(" ")} exited ${code}`))));
  });
}

test("accelerator keys: claimed keys signal once per press and never reach the page", async () => {
  const { page } = await open(911, "/page.html");
  await app.evaluate(page, `(window.__keys = [], addEventListener("keydown", (e) => __keys.push(e.key + (e.repeat ? "*" : ""))), true)`);
  await xdotool("search", "--onlyvisible", "--name", "^Zavo$", "windowfocus", "--sync");
  await ok("show", 911);
  const keySignals = async () => (await events("signal")).filter((p) => p[0] === 911).map((p) => p[1]);

  // The X server repeats a held key (the page sees the repeats of a plain one).
  await xdotool("keydown", "a");
  await new Promise((r) => setTimeout(r, 900));
  await xdotool("keyup", "a");
  await waitFor("the page to see a repeated key", async () => (await app.evaluate(page, "__keys.join()")).value.startsWith("a,a*"));
  await app.evaluate(page, "(__keys = [], true)");
  // Held down long enough for the X server to repeat it.
  await xdotool("keydown", "F11");
  await new Promise((r) => setTimeout(r, 900));
  await xdotool("keyup", "F11");
  await xdotool("key", "ctrl+shift+y");
  await xdotool("key", "ctrl+shift+y");
  await xdotool("key", "Escape");
  await waitFor("the key signals", async () => (await keySignals()).length >= 3);
  await waitFor("the page to see Escape", async () => (await app.evaluate(page, "__keys.includes('Escape')")).value);
  assert.deepEqual(await keySignals(), ["zen", "pip", "pip"]);
  // The modifiers' own presses are not claimed; the claimed keys never arrive.
  const seen = (await app.evaluate(page, "__keys")).value.filter((k) => k !== "Control" && k !== "Shift");
  assert.deepEqual(seen, ["Escape"]);
  assert.equal((await events("leave")).length, 0);

  // In zen mode Escape and the zen keys ask the interface to leave it.
  await ok("zen", 911);
  await xdotool("key", "Escape");
  await xdotool("key", "F11");
  await waitFor("two leave events", async () => (await events("leave")).length === 2);
  assert.deepEqual(await events("leave"), [null, null]);
  await ok("exit", 911);
  assert.deepEqual(await keySignals(), ["zen", "pip", "pip"]);
  await ok("close", 911);
});

test("right-button gestures: a long drag signals, a short click still reaches the page", async () => {
  const { page } = await open(912, "/page.html", { gestures: true });
  await app.evaluate(page, `(window.__menus = 0, addEventListener("contextmenu", () => __menus++), true)`);
  await xdotool("search", "--onlyvisible", "--name", "^Zavo$", "windowfocus", "--sync");
  await ok("show", 912);
  const gestureSignals = async () => (await events("signal")).filter((p) => p[0] === 912 && p[2] === "").map((p) => p[1]);
  // The page area starts at y = 60 (the rectangle of every call here).
  await xdotool("mousemove", "--sync", "500", "300");
  await xdotool("mousedown", "3");
  await xdotool("mousemove", "--sync", "380", "310");
  await xdotool("mouseup", "3");
  await waitFor("the back gesture", async () => (await gestureSignals()).includes("back"));
  await xdotool("mousemove", "--sync", "400", "400");
  await xdotool("mousedown", "3");
  await xdotool("mousemove", "--sync", "405", "210");
  await xdotool("mouseup", "3");
  await waitFor("the new-tab gesture", async () => (await gestureSignals()).includes("new"));
  assert.equal((await app.evaluate(page, "__menus")).value, 0);
  // A click without a drag is the page's: its context menu event arrives.
  await xdotool("mousemove", "--sync", "300", "300");
  await xdotool("click", "3");
  await waitFor("the page's context menu", async () => (await app.evaluate(page, "__menus")).value === 1);
  await xdotool("key", "Escape");
  assert.deepEqual(await gestureSignals(), ["back", "new"]);
  await ok("close", 912);
});
