// The runtime glue in the real program: page downloads in the panel, launch
// addresses from a second start, the Ctrl+Alt keys, clearing every data
// folder of the profile, the QR code, the drag area and the close button.
// Screenshots for a person to look at: tests/output/runtime-*.png.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import { execFileSync } from "node:child_process";
import http from "node:http";
import https from "node:https";
import path from "node:path";
import { after, before, test } from "node:test";

import { root, runZavo, screenshot, startZavo, tempHome, waitFor } from "./harness.mjs";

const hasOpenbox = spawnSync("sh", ["-c", "command -v openbox"]).status === 0;
const out = path.join(root, "tests", "output");
const home = tempHome();
// Page downloads land in the Downloads folder that user-dirs.dirs names.
fs.writeFileSync(path.join(home, "config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${path.join(home, "downloads")}"\n`);
let wm;
let app;
let shell;
let server;
let site;
let secure;
const requests = [];   // [path, cookie header]
const gates = new Map();

const value = async (expression) => {
  const r = await app.evaluate(shell, expression);
  assert.equal(r.ok, true, `${expression}: ${r.error}`);
  return r.value;
};
const xdotool = (...args) => spawnSync("xdotool", args, { encoding: "utf8" });
// Questions other than the one a test looks at are answered yes at once.
const yesToAll = "async (question, action) => { if (action) await action(); return true; }";

before(async () => {
  fs.mkdirSync(out, { recursive: true });
  if (hasOpenbox) {
    wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
    await waitFor("the window manager", () => /window id/.test(spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8" }).stdout));
  }
  server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push([url.pathname, req.headers.cookie ?? ""]);
    if (url.pathname === "/file.bin") {
      res.writeHead(200, { "content-type": "application/octet-stream", "content-disposition": 'attachment; filename="plik.bin"', "content-length": "8192" });
      res.write(Buffer.alloc(4096, 0x41));
      gates.set("file", () => res.end(Buffer.alloc(4096, 0x42)));
      return;
    }
    const headers = { "content-type": "text/html; charset=utf-8" };
    const set = url.pathname.match(/^\/set-(\w+)$/);
    if (set) headers["set-cookie"] = `k${set[1]}=1; Path=/; Max-Age=3600`;
    res.writeHead(200, headers);
    res.end(`<!doctype html><title>strona ${url.pathname}</title><a id="dl" href="/file.bin">plik</a>`);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  site = `http://127.0.0.1:${server.address().port}`;
  // A direct download needs https: a throw-away certificate that only this
  // program run trusts.
  const key = path.join(home, "key.pem");
  const cert = path.join(home, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
    "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
  { stdio: "ignore" });
  secure = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    const half = Buffer.alloc(1024 * 1024, 0x5a);
    res.writeHead(200, { "content-length": String(2 * half.length), "content-type": "application/octet-stream" });
    res.write(half);
    gates.set("direct", () => res.end(half));
  });
  await new Promise((r) => secure.listen(0, "127.0.0.1", r));
  app = await startZavo({ home, env: { ZAVO_TEST_CA_FILE: cert } });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  await waitFor("start-up", () => value(`!document.getElementById("intro") && typeof queue === "object"`));
  await value(`queue.then(() => { const w = document.getElementById("wizard"); if (w.open) w.close(); return true; })`);
  await value(`(window.__ask = ask, window.ask = ${yesToAll}, true)`);
});

after(async () => {
  await app?.stop();
  server?.close();
  secure?.close();
  wm?.kill("SIGTERM");
});

const visited = (pathname) => requests.find(([p]) => p === pathname);
const open = async (address) => {
  await value(`run(() => visit(${JSON.stringify(address)})).then(() => current.live)`);
};

test("a page download becomes a row, then a history line of the panel", async () => {
  await open(`${site}/page`);
  await waitFor("the page", () => visited("/page"));
  const pageView = await app.target(/127\.0\.0\.1:\d+\/page/);
  await app.evaluate(pageView, `(document.getElementById("dl").click(), true)`);
  await value(`run(() => side("files")).then(() => true)`);
  const running = await waitFor("the running row", async () =>
    (await value(`[...document.querySelectorAll("#downloadRows p.transfer")].map((p) => p.textContent)`))[0]);
  assert.match(running, /plik\.bin · \d+ KB$/);
  assert.equal(await value(`document.querySelectorAll("#downloadRows button").length`), 0, "no buttons for a page download");
  await screenshot(path.join(out, "runtime-downloads-running.png"));
  gates.get("file")();
  const line = await waitFor("the history line", async () =>
    (await value(`[...document.querySelectorAll("#downloadRows p.history")].map((p) => p.textContent)`))[0]);
  const saved = line.match(/^Pobrano · (.*plik(?: \(\d+\))?\.bin) · \d{1,2}\.\d{2}\.\d{4}, \d{2}:\d{2}:\d{2}$/);
  assert.ok(saved, line);
  assert.equal(saved[1], path.join(home, "downloads", "plik.bin"));
  await waitFor("the saved file", () => fs.existsSync(saved[1]) && fs.statSync(saved[1]).size === 8192);
  assert.equal(await value(`document.querySelectorAll("#downloadRows p.transfer").length`), 0);
  assert.match(JSON.parse(await value(`localStorage.getItem("downloads")`))[0], /^Pobrano · /);
  await screenshot(path.join(out, "runtime-downloads.png"));
});

test("a direct download shows its progress, pauses, resumes and finishes in the panel", async () => {
  await value(`(panel.hidden || panel.dataset.name !== "files" ? run(() => side("files")) : queue).then(() => true)`);
  const address = `https://127.0.0.1:${secure.address().port}/duzy.bin`;
  await value(`(document.getElementById("fileUrl").value = ${JSON.stringify(address)}, document.getElementById("fileGet").click(), true)`);
  const target = path.join(home, "downloads", "duzy.bin");
  await app.answerFileDialog(target);
  const texts = () => value(`[...document.querySelectorAll("#downloadRows > *")].map((e) => e.tagName === "P" ? e.textContent
    : [...e.querySelectorAll("button")].map((b) => b.textContent).join("|"))`);
  await waitFor("the running row", async () => /duzy\.bin · \d+( KB|%)\nWstrzymaj\|Anuluj/.test((await texts()).join("\n")))
    .catch(async (error) => { throw new Error(`${error.message}: ${JSON.stringify(await texts())} ${await value(`document.getElementById("message").textContent`)}`); });
  const press = (label) => value(`([...document.querySelectorAll("#downloadRows button")].find((b) => b.textContent === ${JSON.stringify(label)}).click(), queue.then(() => true))`);
  await press("Wstrzymaj");
  assert.ok((await texts()).includes("Wznów|Anuluj"));
  await screenshot(path.join(out, "runtime-downloads-direct.png"));
  gates.get("direct")();
  await press("Wznów");
  const line = await waitFor("the history line", async () => (await texts()).find((t) => t.startsWith("Pobrano · duzy.bin · ")));
  assert.ok(line);
  assert.equal(fs.statSync(target).size, 2 * 1024 * 1024);
  assert.ok(!(await texts()).some((t) => t.startsWith("duzy.bin · ")));
});

test("the media panel draws the QR code of the page address", async () => {
  await value(`run(() => side("player")).then(() => true)`);
  await value(`(document.getElementById("makeQr").click(), queue.then(() => true))`);
  const svg = await waitFor("the QR code", () => value(`document.querySelector("#codeQr svg")?.getAttribute("width") ?? ""`));
  assert.ok(parseFloat(svg) > 100, svg);
  const rows = await value(`[...document.querySelectorAll("#mediaList .media p")].map((p) => p.textContent)`);
  assert.deepEqual(rows, ["strona /page"]);
  await screenshot(path.join(out, "runtime-media.png"));
  // The privacy panel: the built switches and the refusals of this page's origin.
  await value(`run(() => side("defense")).then(() => true)`);
  assert.equal(await value(`document.getElementById("siteOrigin").textContent`), site);
  assert.equal(await value(`document.querySelectorAll("#siteRestrictions input").length`), 4);
  assert.equal(await value(`document.querySelectorAll("#privacyOptions input").length`), 10);
  await screenshot(path.join(out, "runtime-defense.png"));
  // The engine has no picture-in-picture: the page tools say so.
  await value(`run(() => togglePip()).then(() => true)`);
  assert.equal(await value(`document.getElementById("message").textContent`),
    "Obraz w obrazie: Obraz w obrazie jest niedostępny w tym odtwarzaczu.");
});

test("Ctrl+Alt+N typed on the keyboard opens the notes panel", async () => {
  await value(`run(() => newTab()).then(() => !current.live)`);
  await value(`run(() => side("")).then(() => true)`);
  const id = xdotool("search", "--onlyvisible", "--pid", String(app.child.pid), "--class", "zavo").stdout.trim().split("\n")[0];
  xdotool("windowactivate", "--sync", id);
  await value(`(document.getElementById("search").focus(), true)`);
  xdotool("key", "ctrl+alt+n");
  await waitFor("the notes panel", () => value(`!panel.hidden && panel.dataset.name === "notes"`));
  xdotool("key", "ctrl+alt+n");
  await waitFor("the notes panel closed", () => value(`panel.hidden`));
});

test("a second launch with a loopback address opens a tab", async () => {
  const before = await value(`tabs.length`);
  const second = await runZavo({ home: app.home, args: [`${site}/second`] });
  assert.equal(second.code, 0, second.stderr);
  await waitFor("the launched tab", () => value(`tabs.some((tab) => tab.url.startsWith(${JSON.stringify(site + "/second")}))`));
  assert.equal(await value(`tabs.length`), before + 1);
  await waitFor("its page", () => visited("/second"));
});

test("clearing site data empties both data folders of the profile", async () => {
  // An ordinary tab, then one made with add-ons off: two data folders.
  await value(`run(() => newTab(${JSON.stringify(site + "/set-a")})).then(() => current.live)`);
  await waitFor("the first cookie", () => visited("/set-a"));
  await open(`${site}/echo-a`);
  assert.equal((await waitFor("the echo", () => visited("/echo-a")))[1], "ka=1");
  await value(`(document.getElementById("opt-noAddon").click(), queue.then(() => localStorage.getItem("noAddon")))`);
  await value(`run(() => newTab(${JSON.stringify(site + "/set-b")})).then(() => current.live)`);
  await waitFor("the second cookie", () => visited("/set-b"));
  await open(`${site}/echo-b`);
  const seenB = (await waitFor("the echo", () => visited("/echo-b")))[1];
  assert.equal(seenB, "kb=1", "the folders keep their own cookies");

  // The question is drawn in the interface's view: the page steps aside
  // while it is open, and it is answered with a click.
  const shown = await app.target(/\/echo-b$/);
  await value(`(window.ask = window.__ask, document.getElementById("clearData").click(), true)`);
  await waitFor("the question", () => value(`$("#question").open`));
  assert.equal((await app.evaluate(shown, "document.visibilityState")).value, "hidden");
  await screenshot(path.join(out, "runtime-question.png"));
  assert.equal(await app.answerQuestion(shell, true), "Usunąć pliki cookie, cache i dane witryn bieżącego profilu? Zostaniesz wylogowany.");
  await waitFor("the clearing", async () => (await app.evaluate(shell, `document.getElementById("message").textContent`)).value === "Usunięto dane witryn");
  await waitFor("the page back", async () => (await app.evaluate(shown, "document.visibilityState")).value === "visible");
  await value(`(window.ask = ${yesToAll}, true)`);

  await open(`${site}/after-b`);
  assert.equal((await waitFor("the add-on-free folder", () => visited("/after-b")))[1], "");
  await value(`(document.getElementById("opt-noAddon").click(), queue.then(() => localStorage.getItem("noAddon")))`);
  await value(`run(() => newTab(${JSON.stringify(site + "/after-a")})).then(() => current.live)`);
  assert.equal((await waitFor("the shared folder", () => visited("/after-a")))[1], "");
});

test("a double click on the drag area maximises the window", { skip: !hasOpenbox && "no window manager" }, async () => {
  const width = () => value(`window.innerWidth`);
  const before = await width();
  assert.ok(before < 1400, String(before));
  const id = xdotool("search", "--onlyvisible", "--pid", String(app.child.pid), "--class", "zavo").stdout.trim().split("\n")[0];
  const geometry = xdotool("getwindowgeometry", "--shell", id).stdout;
  const x0 = Number(geometry.match(/X=(\d+)/)[1]);
  const y0 = Number(geometry.match(/Y=(\d+)/)[1]);
  const box = await value(`(() => { const r = document.getElementById("dragArea").getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()`);
  const x = Math.round(x0 + box[0] + box[2] / 2);
  const y = Math.round(y0 + box[1] + box[3] / 2);
  xdotool("mousemove", "--sync", String(x), String(y));
  xdotool("click", "--repeat", "2", "--delay", "120", "1");
  await waitFor("a maximised window", async () => (await width()) >= 1400);
  await screenshot(path.join(out, "runtime-maximised.png"));
});

test("× exits with status 0", async () => {
  await value(`(() => { for (const tab of tabs) tab.dirty = false; localStorage.setItem("erase", "0"); return true; })()`);
  app.evaluate(shell, `(document.getElementById("quit").click(), true)`).catch(() => {});
  const exited = await waitFor("the program to end", () => app.exited, 15000);
  assert.deepEqual(exited, { code: 0, signal: null }, app.stderr);
});
