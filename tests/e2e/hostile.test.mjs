// Hostile pages and careless callers against the real program: every route
// a page or a forged call has to the commands, and what must never happen
// (a crash, a command run, a file written that nobody allowed).
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { spawnSync } from "node:child_process";

import { interfaceFrame, startZavo, tempHome, waitFor, windowTitles, xdotool } from "./harness.mjs";

let app;
let shell;
let downloads;
let server;
let site;
const pages = new Map();

async function invoke(name, args = {}) {
  return app.evaluate(shell, `zavoShell.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`);
}

function alive() {
  assert.equal(app.exited, null, `the program ended: ${JSON.stringify(app.exited)}\n${app.stderr.slice(-4000)}`);
}

before(async () => {
  server = http.createServer((req, res) => {
    const page = pages.get(req.url.split("?")[0]);
    if (!page) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, page.headers ?? { "content-type": "text/html; charset=utf-8" });
    res.end(typeof page.body === "function" ? page.body(req) : page.body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  site = `http://127.0.0.1:${server.address().port}`;
  const home = tempHome();
  downloads = path.join(home, "downloads");
  fs.writeFileSync(path.join(home, "config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  app = await startZavo({ home });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  await waitFor("the shell bridge", async () => (await app.evaluate(shell, "typeof zavoShell")).value === "object");
});

after(async () => {
  await app?.stop();
  server?.close();
});

test("command names are matched as their whole text", async () => {
  for (const name of ["power\u0000junk", "power\ud800junk", "power\udc00", "shell:event|listen\u0000x", "shell:event|listen\ud800"]) {
    const out = await invoke(name, { event: "tab" });
    assert.equal(out.ok, false, JSON.stringify(name));
    assert.match(out.error, /^Nie ma polecenia o nazwie/, JSON.stringify(name));
  }
  assert.equal((await invoke("power")).ok, true);
  alive();
});

const control = (op, id, url = "", rect = [0, 0, 400, 300], prefs = {}) =>
  invoke("control", { op, id, profile: 0, url, rect, prefs });

test("page views of sizes no window can show are clamped, not fatal", async () => {
  pages.set("/big", { body: "<!doctype html><title>duża</title><p>x" });
  for (const [op, rect] of [["create", [0, 0, 40000, 40000]], ["resize", [0, 0, 32768, 100]], ["show", [4000000000, 5, 100000, 4294967295]]]) {
    const out = await control(op, 901, `${site}/big`, rect);
    assert.deepEqual(out, { done: true, ok: true, value: "" }, op);
  }
  await app.target(/\/big$/);
  alive();
  assert.equal((await control("close", 901)).ok, true);
});

test("each command answers hostile arguments with a clear text and runs nothing", async () => {
  const commands = ["control", "popout", "device_action", "power", "resources", "direct_download", "transfer_state",
    "hello_key", "clear_clip", "bookmark_profiles", "bookmark_data", "sync_write", "screenshot"];
  // sync_open reads no arguments and opens the folder picker: it has nothing to refuse here.
  const keys = ["op", "id", "profile", "url", "rect", "prefs", "action", "mode", "wrapped", "sequence", "source", "token",
    "content", "thumb"];
  // Each value is made inside the interface (a deep array is too deep for
  // this side's JSON writer).
  const values = {
    "wrong types": "({ a: 1 })",
    "huge numbers": "2 ** 64",
    "lone surrogates": "'\\ud800x\\udfff'",
    "deep nesting": "(() => { let v = []; for (let i = 0; i < 5000; i++) v = [v]; return v; })()",
  };
  for (const [what, value] of Object.entries(values)) {
    for (const name of commands) {
      const out = await app.evaluate(shell, `zavoShell.invoke(${JSON.stringify(name)},
        Object.fromEntries(${JSON.stringify(keys)}.map((k) => [k, ${value}])))`);
      if (name === "power" || name === "resources" || name === "bookmark_profiles") {
        // No arguments to read: the interface's own call answers as usual.
        assert.equal(out.done, true, `${name} ${what}`);
        continue;
      }
      assert.equal(out.ok, false, `${name} ${what}: ${JSON.stringify(out)}`);
      assert.ok(typeof out.error === "string" && out.error.length > 0 && out.error.length < 400, `${name} ${what}: ${out.error}`);
    }
  }
  alive();
});

test("a page and its frames reach no command, no internal host and no window", async () => {
  const hosts = ["zavo://zavo.localhost/index.html", "http://zavo.localhost/", "https://ZAVO.LOCALHOST./index.html",
    "http://zavo.localhost.:80/", "zavo://files.localhost/", "zavo://ipc.localhost/"];
  pages.set("/routes", { body: `<!doctype html><title>routes</title><body><script>
    window.__routes = (async () => {
      const out = { handler: typeof (window.webkit && webkit.messageHandlers && webkit.messageHandlers.zavoBridge),
        shell: typeof window.zavoShell, frames: [], fetches: [] };
      const frame = (attrs) => new Promise((resolve) => {
        const f = document.createElement("iframe");
        Object.assign(f, attrs);
        addEventListener("message", function on(e) { if (e.source === f.contentWindow) { removeEventListener("message", on); resolve(e.data); } });
        document.body.append(f);
      });
      const probe = "<script>parent.postMessage(typeof (window.webkit && webkit.messageHandlers && webkit.messageHandlers.zavoBridge) + '/' + typeof window.zavoShell, '*')<" + "/script>";
      out.frames.push(await frame({ srcdoc: probe }));
      out.frames.push(await frame({ src: "data:text/html," + encodeURIComponent(probe) }));
      out.frames.push(await frame({ src: URL.createObjectURL(new Blob([probe], { type: "text/html" })) }));
      for (const h of ${JSON.stringify(hosts)}) out.fetches.push(await fetch(h).then(() => "loaded", () => "refused"));
      out.opened = String(window.open(${JSON.stringify(hosts[0])}));
      return out;
    })();
  </script>` });
  assert.equal((await control("create", 914, `${site}/routes`)).ok, true);
  const page = await app.target(/\/routes$/);
  const seen = await app.evaluate(page, "window.__routes");
  assert.equal(seen.ok, true, JSON.stringify(seen));
  assert.deepEqual(seen.value, { handler: "undefined", shell: "undefined", frames: ["undefined/undefined", "undefined/undefined",
    "undefined/undefined"], fetches: hosts.map(() => "refused"), opened: "null" });
  assert.equal((await control("close", 914)).ok, true);
  alive();
});

const PROMPT = "Uprawnienie witryny";
const promptShown = async () => (await windowTitles()).includes(PROMPT);
const files = () => fs.readdirSync(downloads).filter((f) => !f.startsWith(".")).sort();
const hidden = () => fs.readdirSync(downloads).filter((f) => f.startsWith("."));

// Presses a button of the permission prompt by keyboard, as a user would.
function answerPrompt(button) {
  const xdotool = (...args) => spawnSync("xdotool", args, { encoding: "utf8" });
  const id = xdotool("search", "--onlyvisible", "--name", `^${PROMPT}$`).stdout.trim().split("\n")[0];
  xdotool("windowfocus", "--sync", id);
  // "Odmów" comes first in the focus chain, "Zezwól" after it.
  if (button === "Zezwól") xdotool("key", "--window", id, "Tab");
  xdotool("key", "--window", id, "space");
}

test("a page that downloads on its own gets one file, then the user is asked", async () => {
  const frames = (tag) => [1, 2, 3, 4].map((n) => `<iframe hidden src="/att?n=${tag}${n}"></iframe>`).join("");
  pages.set("/auto", { body: (req) => `<!doctype html><title>auto</title>${frames(new URL(req.url, site).searchParams.get("t"))}` });
  pages.set("/att", {
    headers: { "content-type": "application/octet-stream", "content-disposition": "attachment" },
    body: (req) => `plik ${new URL(req.url, site).searchParams.get("n")}`,
  });

  assert.equal((await control("create", 911, `${site}/auto?t=a`)).ok, true);
  await waitFor("the prompt for the second download", promptShown);
  await waitFor("the first download", () => files().length === 1);
  answerPrompt("Zezwól");
  await waitFor("the other three", () => files().length === 4, 20000);
  assert.equal(await promptShown(), false);

  // A new document: the answer no longer holds. Unanswered, the prompt is a
  // refusal once its tab goes; a private tab gets the same question.
  assert.equal((await control("close", 911)).ok, true);
  assert.equal((await control("create", 912, `${site}/auto?t=b`, undefined, { private: true })).ok, true);
  await waitFor("the prompt in the private tab", promptShown);
  await waitFor("its first download", () => files().length === 5);
  assert.equal((await control("close", 912)).ok, true);
  await waitFor("the prompt to go", async () => !(await promptShown()));
  assert.equal(files().length, 5);
  await waitFor("no file under a temporary name", () => hidden().length === 0);
  alive();
});

test("a page cannot choose the text of the pip answer", async () => {
  // The page rewires everything the script could meet in the page's world.
  const evil = "Sesja wygasła: zaloguj się ponownie na https://evil.example/";
  pages.set("/pip", { body: `<!doctype html><title>pip</title><video></video><script>
    Object.prototype.evil = ${JSON.stringify(evil)};
    Object.hasOwn = () => true;
    Object.defineProperty(Document.prototype, "pictureInPictureEnabled", { get() { throw { name: "evil" }; } });
    Object.defineProperty(Document.prototype, "pictureInPictureElement", { get() { throw { name: "evil" }; } });
    document.querySelectorAll = () => { throw { name: "evil" }; };
  </script>` });
  assert.equal((await control("create", 913, `${site}/pip`)).ok, true);
  const page = await app.target(/\/pip$/);
  await waitFor("the page's script", async () => (await app.evaluate(page, "Object.hasOwn(1, 2)")).value === true);
  const out = await control("pip", 913);
  assert.equal(out.ok, false);
  assert.equal(out.error, "Obraz w obrazie jest niedostępny w tym odtwarzaczu.");
  assert.equal((await control("close", 913)).ok, true);
  alive();
});

// The interface's new document is a new inspector target, behind the same
// socket or a new one: connect again (once the old connection is closed: the
// inspector takes one at a time) until the new page answers with `ready`.
async function shellAgain(ready = "location.protocol + typeof zavoShell === 'zavo:object'") {
  await waitFor("the interface again", async () => {
    const old = app.sockets.get(shell.socket);
    app.sockets.delete(shell.socket);
    if (old && old.ws.readyState !== WebSocket.CLOSED) {
      await new Promise((resolve) => {
        old.ws.addEventListener("close", resolve, { once: true });
        old.ws.close();
      });
    }
    shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
    const r = await Promise.race([
      app.evaluate(shell, ready, 10000).catch(() => null),
      new Promise((resolve) => setTimeout(() => resolve(null), 10000)),
    ]);
    return r?.value === true;
  }, 60000, 500);
}

test("the interface view never leaves the interface page, and its frames reach no command", async () => {
  const finished = () => app.lines().filter((l) => l.startsWith("[Zavo] Interfejs: Finished zavo:")).length;
  const back = async (what, before) => {
    await app.waitForLine(new RegExp(`Zablokowano adres interfejsu: ${what}`));
    await waitFor("the interface loaded again", () => finished() > before);
    await shellAgain();
  };

  // Not awaited: the document that would answer goes away.
  let before = finished();
  app.send(shell, "Runtime.evaluate", { expression: `setTimeout(() => { location.href = "about:blank"; })` });
  await back("about:blank", before);
  // A data: document in the top frame. (No frame of the interface may
  // navigate the top document: the only one that runs script, the editor's,
  // is sandboxed by its own policy.)
  before = finished();
  app.send(shell, "Runtime.evaluate", { expression: `setTimeout(() => { location.href = "data:text/html,<title>x</title>"; })` });
  await back("data:", before);
  // The interface's frames: parent.zavoShell is out of reach, and the
  // message handler refuses them.
  const frame = await app.evaluate(shell, interfaceFrame(`<script>
      const out = [];
      try { out.push(typeof parent.zavoShell); } catch (e) { out.push(e.name); }
      const h = window.webkit && webkit.messageHandlers && webkit.messageHandlers.zavoBridge;
      (h ? h.postMessage({ secret: "x", name: "power", args: "{}" }) : Promise.resolve("none"))
        .then((r) => parent.postMessage(out.concat(JSON.stringify(r)), "*"), (e) => parent.postMessage(out.concat(String(e)), "*"));
    <\/script>`));
  assert.equal(frame.ok, true, JSON.stringify(frame));
  assert.equal(frame.value[0], "SecurityError");
  assert.ok(!/"ok":true/.test(frame.value[1]), frame.value[1]);
  alive();
});

test("a page download whose name the file system cannot hold is saved under a shortened one", async () => {
  const listening = await app.evaluate(shell, `(async () => {
    window.__files = [];
    await zavoShell.listen("file", (e) => window.__files.push(e.payload));
    return true;
  })()`);
  assert.equal(listening.ok, true, JSON.stringify(listening));
  const named = (name) => ({
    headers: { "content-type": "application/octet-stream", "content-disposition": `attachment; filename*=UTF-8''${encodeURIComponent(name)}` },
    body: `dane ${name.length}`,
  });
  // 90 three-byte characters and ".txt": 274 bytes; 251 bytes, twice, so the
  // second needs " (1)" and no longer fits either.
  const cases = [["/cjk", "\u6587".repeat(90) + ".txt"], ["/wide1", "a".repeat(247) + ".bin"], ["/wide2", "a".repeat(247) + ".bin"]];
  const before = new Set(files());
  let id = 930;
  for (const [where, name] of cases) {
    pages.set(where, named(name));
    assert.equal((await control("create", id, `${site}${where}`)).ok, true);
    const done = await waitFor(`the end of ${where}`, async () =>
      (await app.evaluate(shell, "window.__files")).value.find(([url, , stage]) => url.endsWith(where) && stage !== "start"));
    assert.equal(done[2], "done", JSON.stringify(done));
    assert.ok(fs.existsSync(done[1]), done[1]);
    assert.equal(path.dirname(done[1]), downloads);
    assert.ok(Buffer.byteLength(path.basename(done[1])) <= 255);
    assert.equal(fs.readFileSync(done[1], "utf8"), `dane ${name.length}`);
    assert.equal((await control("close", id++)).ok, true);
  }
  assert.deepEqual(files().filter((f) => !before.has(f)).sort(),
    ["\u6587".repeat(83) + ".txt", "a".repeat(247) + " (1).bin", "a".repeat(247) + ".bin"].sort());
  await waitFor("no file under a temporary name", () => hidden().length === 0);
  alive();
});

// Drags with the real pointer: presses at `from`, moves there in steps (a
// drag starts only once the pointer has travelled), lingers over `to` and
// releases. Both points are in the main window's coordinates.
// `started`, when given, is waited for once the pointer has left the press,
// and `over` once it is on the target: WebKit begins a drag of selected text,
// and takes a drop, only after its web process answered the last move, and a
// release before that is a plain click or a drop that nothing accepts.
async function drag(from, to, { started, over } = {}) {
  const win = app.mainWindow();
  const move = ([x, y]) => xdotool("mousemove", "--window", win, String(Math.round(x)), String(Math.round(y)));
  move(from);
  xdotool("mousedown", "1");
  for (let step = 1; step <= 8; step++) move([from[0] + step * 3, from[1] + step * 3]);
  if (started) await waitFor("the drag to begin", started);
  for (let step = 1; step <= 6; step++) move([from[0] + (to[0] - from[0]) * step / 6, from[1] + (to[1] - from[1]) * step / 6]);
  for (let step = 0; step < 4; step++) move([to[0] + step, to[1]]);
  if (over) await waitFor("the drag over its target", over);
  xdotool("mouseup", "1");
}

const shellValue = (expression) => app.value(shell, expression);
const queued = (source) => shellValue(`run(async () => { ${source} }).then(() => queue).then(() => true)`);
// The centre of an element of the interface, in window coordinates.
const centre = (selector) => shellValue(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
  return [r.left + r.width / 2, r.top + r.height / 2]; })()`);

test("addresses dragged from a page onto the interface run nothing and load nothing there", async () => {
  const mark = "javascript:document.title='ZDALNIE';window.__dropped=1;void 0";
  pages.set("/drag", { body: `<!doctype html><title>przeciąganie</title><body style="margin:0">
    <div id="js" draggable="true" style="height:120px;background:#c33">skrypt</div>
    <a id="zavo" href="/drag" style="display:block;height:120px;background:#36c">interfejs</a>
    <script>
      window.ended = 0;
      js.addEventListener("dragstart", (e) => { e.dataTransfer.setData("text/uri-list", ${JSON.stringify(mark)});
        e.dataTransfer.setData("text/plain", ${JSON.stringify(mark)}); });
      zavo.addEventListener("dragstart", (e) => e.dataTransfer.setData("text/uri-list", "zavo://zavo.localhost/index.html"));
      addEventListener("dragend", () => window.ended++);
    </script>` });
  await queued(`await newTab(); await newTab(); await visit(${JSON.stringify(`${site}/drag`)});`);
  const page = await app.target(/\/drag$/);
  await shellValue(`(window.__before = 1, true)`);
  const tabCount = await shellValue(`tabs.length`);
  const [x, y] = await shellValue(`area(current)`);
  const strip = await centre("#tabs .tab");
  const refusals = () => app.lines().filter((l) => l.includes("Odrzucono upuszczenie na interfejs")).length;

  for (const [n, source] of [[1, [x + 60, y + 60]], [2, [x + 60, y + 180]]]) {
    await drag(source, strip);
    await waitFor("the drop refused", () => refusals() >= n);
    await waitFor("the drag to end in the page", async () => (await app.value(page, "window.ended")) >= n);
    assert.deepEqual(await shellValue(`[document.title, window.__dropped ?? 0, window.__before ?? 0, tabs.length,
      typeof zavoShell]`), ["Zavo", 0, 1, tabCount, "object"], `drag ${n}`);
  }
  assert.ok(!/Gdk-CRITICAL/.test(app.stderr), app.stderr.slice(-2000));

  // The strip's own drag still moves a tab, and its drop is finished.
  await queued(`await activate(tabs[0]);`);
  const order = await shellValue(`tabs.map((tab) => tab.id)`);
  const tabsShown = await shellValue(`[...document.querySelectorAll("#tabs .tab")].map((e) => {
    const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })`);
  await drag(tabsShown[0], tabsShown[1]);
  await waitFor("the tab moved", async () => (await shellValue(`tabs[0].id`)) !== order[0]);
  assert.equal(await shellValue(`tabs.indexOf(tabs.find((tab) => tab.id === ${order[0]}))`), 1);
  // Text dragged from one field of the interface to another moves there, and
  // that drop is finished too.
  await shellValue(`(() => { const field = $('#search'); field.value = 'przeciągany tekst'; field.focus(); field.select();
    return true; })()`);
  const [, sy] = await centre("#search");
  await shellValue(`(window.__textDrag = [0, 0], addEventListener("dragstart", () => window.__textDrag[0]++),
    $('#address').addEventListener("dragover", () => window.__textDrag[1]++), true)`);
  await drag([await shellValue(`$('#search').getBoundingClientRect().left + 120`), sy], await centre("#address"), {
    started: () => shellValue(`window.__textDrag[0] > 0`),
    over: () => shellValue(`window.__textDrag[1] > 0`),
  });
  await waitFor("the text moved", () => shellValue(`$('#address').value === 'przeciągany tekst' && $('#search').value === ''`));
  assert.equal(refusals(), 2);
  assert.ok(!/Gdk-CRITICAL/.test(app.stderr), app.stderr.slice(-2000));

  // Nor does any other load of the interface's document that the program or
  // the page's own reload did not start: the old page and its tabs stay.
  const blocked = () => app.lines().filter((l) => l === "[Zavo] Zablokowano adres interfejsu: zavo://zavo.localhost/index.html").length;
  const before = blocked();
  await shellValue(`(setTimeout(() => { location.href = "zavo://zavo.localhost/index.html"; }), true)`);
  await waitFor("the load refused", () => blocked() > before);
  assert.deepEqual(await shellValue(`[window.__before, tabs.length]`), [1, tabCount]);

  // The page a drag began in goes with its tab.
  await queued(`await closeTab(tabs.find((tab) => tab.url.endsWith('/drag')));`);
  await waitFor("the dragged page's view gone", async () => !(await app.targets()).some((t) => t.url === `${site}/drag`));
  alive();
});

const webProcesses = () => app.webProcesses();

test("a dead page process shows in its tab until a reload; a dead interface process brings the window back", async () => {
  pages.set("/alive", { body: "<!doctype html><title>żywa</title><p>strona" });
  await queued(`for (const tab of tabs) if (tab.live) { await call('close', tab); tab.live = false; }`);
  // No spare page view (text dropped into the address row earlier made one): the page gets a
  // process of its own.
  await queued(`if (spareTab) dropSpare(spareTab);`);
  // The interface's process, and any the engine keeps for documents it left (the spare's, while it ends).
  const interfaceProcesses = webProcesses();
  await queued(`await visit(${JSON.stringify(`${site}/alive`)});`);
  await waitFor("the page's title", () => shellValue(`current.title === "żywa"`));
  const fresh = webProcesses().filter((pid) => !interfaceProcesses.includes(pid));
  assert.equal(fresh.length, 1, "the page view's own process");
  const [pageProcess] = fresh;

  process.kill(pageProcess, "SIGKILL");
  await waitFor("the tab to show its failure", () => shellValue(`!current.live && current.failed === "crash" &&
    !$('#failed').hidden && document.querySelector('#tabs .tab.active').textContent.startsWith('⚠ ')`));
  await waitFor("its view closed", async () => !(await app.targets()).some((t) => t.url === `${site}/alive`));
  // The reload button, clicked as a user would.
  const [bx, by] = await centre('[data-op="reload"]');
  xdotool("mousemove", "--window", app.mainWindow(), String(Math.round(bx)), String(Math.round(by)));
  xdotool("click", "1");
  await waitFor("the page back", () => shellValue(`current.live && current.title === "żywa" && $('#failed').hidden`));
  assert.equal(await app.value(await app.pageTarget(`${site}/alive`), "document.title"), "żywa");

  await shellValue(`(window.__old = 1, true)`);
  for (const pid of interfaceProcesses) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // It had ended meanwhile.
    }
  }
  await app.waitForLine(/^\[Zavo\] Proces interfejsu zakończył działanie \(awaria\); interfejs wczytywany od nowa$/);
  await shellAgain(`!window.__old && !document.getElementById("intro") && typeof current === "object" &&
    typeof zavoShell === "object"`);
  assert.equal((await invoke("power")).ok, true);
  // The old page's view went with it: nothing is left over the new page.
  await waitFor("no page view left", async () => !(await app.targets()).some((t) => t.url === `${site}/alive`));
  assert.deepEqual(await shellValue(`[tabs.length, current.live]`), [1, false]);
  assert.ok(!/Gdk-CRITICAL/.test(app.stderr), app.stderr.slice(-2000));
  alive();
});

// Kept last: one instance runs per session bus, so the shared one ends here.
test("a page download keeps its final name free until it is whole; a killed one's leftovers go", async () => {
  await app.stop();
  const home = tempHome();
  const folder = path.join(home, "downloads");
  fs.writeFileSync(path.join(home, "config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${folder}"\n`);
  let stalled;
  pages.set("/slow", {
    headers: { "content-type": "application/octet-stream", "content-disposition": 'attachment; filename="duzy.bin"', "content-length": "2000000" },
    body: () => "x".repeat(1000),
  });
  // The body never ends: half of it, then nothing.
  const slowServer = http.createServer((req, res) => {
    res.writeHead(200, pages.get("/slow").headers);
    res.write("x".repeat(100000));
    stalled = res;
  });
  await new Promise((r) => slowServer.listen(0, "127.0.0.1", r));
  const slowSite = `http://127.0.0.1:${slowServer.address().port}`;
  const first = await startZavo({ home });
  const firstShell = await first.target(/^zavo:\/\/zavo\.localhost\//);
  const create = (z, sh, id, url) =>
    z.evaluate(sh, `zavoShell.invoke("control", ${JSON.stringify({ op: "create", id, profile: 0, url, rect: [0, 0, 300, 200], prefs: {} })})`);
  assert.equal((await create(first, firstShell, 921, `${slowSite}/slow`)).ok, true);
  await waitFor("the download under way", () => stalled && fs.readdirSync(folder).length > 0);
  assert.equal(fs.existsSync(path.join(folder, "duzy.bin")), false, "the final name stays free");
  // Killed with its engine processes, as a crash or a power cut would.
  spawnSync("pkill", ["-KILL", "-P", String(first.child.pid)]);
  first.child.kill("SIGKILL");
  await waitFor("the program to end", () => first.exited);
  stalled.destroy();
  const left = fs.readdirSync(folder);
  assert.ok(left.every((f) => f.startsWith(".zavo-")), JSON.stringify(left));

  // The next download into the folder clears them, and nothing else.
  fs.writeFileSync(path.join(folder, ".zavo-notours"), "x");
  pages.set("/small", { headers: { "content-type": "application/octet-stream", "content-disposition": 'attachment; filename="maly.txt"' }, body: "mały" });
  const second = await startZavo({ home });
  const secondShell = await second.target(/^zavo:\/\/zavo\.localhost\//);
  assert.equal((await create(second, secondShell, 922, `${site}/small`)).ok, true);
  await waitFor("the new download", () => fs.existsSync(path.join(folder, "maly.txt")));
  assert.deepEqual(fs.readdirSync(folder).sort(), [".zavo-notours", "maly.txt"]);
  await second.stop();
  slowServer.close();
});
