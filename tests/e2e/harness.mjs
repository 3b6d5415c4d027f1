// Runs the real program for end-to-end tests (the caller provides Xvfb and a
// session bus) and drives its web views through WebKit's remote inspector,
// which only tests turn on.
//
// What these tests rely on, learned the hard way:
// - Node 20 needs --experimental-websocket for the global WebSocket used here.
// - Under Xvfb, WebKit's DMA-BUF renderer leaves web views blank in
//   screenshots: WEBKIT_DISABLE_DMABUF_RENDERER=1 (scripts/run.sh sets it
//   under Xvfb too).
// - WebKit lets a page open a window (a `target` link, window.open) only from
//   a user's gesture; Runtime.evaluate with emulateUserGesture stands in for one.
// - Runtime.evaluate is not held to the page's content policy for `eval` in
//   the evaluated text itself (elements it adds are): tests call eval from a
//   task of the page.
// - A reload of the interface page keeps its inspector target: tests tell the
//   old page from the new one by a mark they set on the old page's window.
// - GTK's file chooser under Xvfb has no window manager to focus it: tests
//   give it the focus with xdotool and type the path. A file field opens its
//   chooser only for a real click (an element.click() from the inspector
//   opens nothing), and the location field's completion may take the first
//   Enter, so tests press Enter again while the dialog is still there.
// - Downloads begun in pages go to GLib's Downloads folder, which
//   user-dirs.dirs names; XDG_DOWNLOAD_DIR alone does not move it, so tests
//   write their own user-dirs.dirs and delete what they saved there.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, "../..");
// X tools for the tests: keys, pointer and window lookups.
export const xdotool = (...args) => spawnSync("xdotool", args, { encoding: "utf8" });

export const program = process.env.ZAVO_PROGRAM || path.join(root, "build", "zavo");

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The machine's processes as /proc shows them: pid -> { ppid, comm }. A
// process that ends while the table is read is left out.
export function processTable() {
  const procs = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      procs.set(Number(entry), { ppid: Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]),
        comm: fs.readFileSync(`/proc/${entry}/comm`, "utf8").trim() });
    } catch {
      // The process went away meanwhile.
    }
  }
  return procs;
}

export function tempHome(prefix = "zavo-e2e-") {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const sub of ["data", "config", "cache", "downloads"]) fs.mkdirSync(path.join(dir, sub), { recursive: true });
  return dir;
}

// Waits for a condition, polling; fails with `what` after `timeout` ms.
export async function waitFor(what, fn, timeout = 20000, every = 50) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}` + (last instanceof Error ? `: ${last.message}` : ""));
    await new Promise((r) => setTimeout(r, every));
  }
}

function envFor(home, extra) {
  return {
    ...process.env,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_DOWNLOAD_DIR: path.join(home, "downloads"),
    // Under Xvfb WebKit's DMA-BUF renderer leaves the window blank in screenshots.
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
    ...extra,
  };
}

// Starts the program; resolves once its interface has finished loading and,
// unless `firstRun` is set, once start-up has ended with the first-run wizard
// finished, as a returning user's profile would be.
// `command` starts another program than the build's (an installed copy, or
// the program under a tracer), with `cwd` as its working directory.
export async function startZavo({ args = [], home = tempHome(), env = {}, inspector = true, firstRun = false,
  command = program, cwd } = {}) {
  const port = inspector ? await freePort() : 0;
  const child = spawn(command, args, {
    env: envFor(home, inspector ? { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`, ...env } : env),
    stdio: ["ignore", "pipe", "pipe"],
    cwd,
  });
  const app = new Zavo(child, home, port);
  if (inspector) await app.waitForLine(/\[Zavo\] Interfejs: Finished/);
  if (inspector && !firstRun) {
    const shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
    const done = await app.evaluate(shell, `queue.then(() => (typeof wizardOpen === "function" && wizardOpen() &&
      typeof finishWizard === "function" ? run(() => finishWizard()) : null)).then(() => true)`, 30000);
    if (!done.ok) throw new Error(`start-up did not end: ${done.error}`);
  }
  return app;
}

// Runs the program to its end (a second launch, for instance).
export function runZavo({ args = [], home, env = {} } = {}) {
  return new Promise((resolve) => {
    const child = spawn(program, args, { env: envFor(home, env), stdio: ["ignore", "pipe", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    child.on("exit", (code) => resolve({ code, stderr }));
  });
}

export class Zavo {
  constructor(child, home, port) {
    this.child = child;
    this.home = home;
    this.port = port;
    this.stderr = "";
    this.exited = null;
    this.sockets = new Map();
    child.stderr.on("data", (d) => (this.stderr += d));
    child.stdout.on("data", () => {});
    child.on("exit", (code, signal) => (this.exited = { code, signal }));
  }

  lines() {
    return this.stderr.split("\n").filter((l) => l.startsWith("[Zavo] "));
  }

  waitForLine(re, timeout = 30000) {
    return waitFor(`a log line matching ${re}`, () => {
      if (this.exited) throw new Error(`program exited ${JSON.stringify(this.exited)}\n${this.stderr}`);
      return this.lines().find((l) => re.test(l));
    }, timeout);
  }

  // The inspectable web views: [{name, url, socket}].
  async targets() {
    const res = await fetch(`http://127.0.0.1:${this.port}/`);
    const html = await res.text();
    const out = [];
    const re = /<div class="targetname">(.*?)<\/div><div class="targeturl">(.*?)<\/div>.*?ws=' \+ window\.location\.host \+ '(\/socket\/[^']+)'/g;
    for (const m of html.matchAll(re)) out.push({ name: m[1], url: m[2], socket: m[3] });
    return out;
  }

  async target(match) {
    return waitFor(`a web view matching ${match}`, async () => (await this.targets()).find((t) => match.test(t.url)));
  }

  async connect(target) {
    if (this.sockets.has(target.socket)) return this.sockets.get(target.socket);
    const ws = new WebSocket(`ws://127.0.0.1:${this.port}${target.socket}`);
    const session = { ws, nextId: 1, pending: new Map(), targetId: null };
    ws.addEventListener("message", (ev) => {
      const msg = JSON.parse(ev.data);
      if (msg.method === "Target.targetCreated") session.targetId ??= msg.params.targetInfo.targetId;
      if (msg.method === "Target.dispatchMessageFromTarget") {
        const inner = JSON.parse(msg.params.message);
        const p = session.pending.get(inner.id);
        if (p) {
          session.pending.delete(inner.id);
          p(inner);
        }
      }
    });
    await new Promise((resolve, reject) => {
      ws.addEventListener("open", resolve, { once: true });
      ws.addEventListener("error", reject, { once: true });
    });
    try {
      await waitFor("the inspector target", () => session.targetId);
    } catch (error) {
      // The inspector serves one connection a target: a failed one must not stay open.
      ws.close();
      throw error;
    }
    this.sockets.set(target.socket, session);
    return session;
  }

  // Closes every inspector connection and waits until each is closed, so the
  // next call connects afresh (to a reloaded document, say).
  async disconnect() {
    const open = [...this.sockets.values()].filter((s) => s.ws.readyState !== WebSocket.CLOSED);
    this.sockets.clear();
    await Promise.all(open.map((s) => new Promise((resolve) => {
      s.ws.addEventListener("close", resolve, { once: true });
      s.ws.close();
    })));
  }

  async send(target, method, params = {}) {
    const s = await this.connect(target);
    const id = s.nextId++;
    const reply = new Promise((resolve) => s.pending.set(id, resolve));
    s.ws.send(JSON.stringify({ id: 100000 + id, method: "Target.sendMessageToTarget",
      params: { targetId: s.targetId, message: JSON.stringify({ id, method, params }) } }));
    return reply;
  }

  // Evaluates an expression in the view and returns its value; a promise is
  // awaited inside the page and its outcome read back.
  async evaluate(target, expression, timeout = 20000) {
    const slot = `__e2e_${Math.random().toString(36).slice(2)}`;
    const wrapped = `(() => { window.${slot} = { done: false };
      Promise.resolve().then(() => (${expression}))
        .then((v) => { window.${slot} = { done: true, ok: true, value: v === undefined ? null : v }; },
              (e) => { window.${slot} = { done: true, ok: false, error: typeof e === "string" ? e : String(e && e.message || e) }; });
      return true; })()`;
    const first = await this.send(target, "Runtime.evaluate", { expression: wrapped, returnByValue: true });
    if (first.error || first.result?.wasThrown) throw new Error(`evaluate failed: ${JSON.stringify(first)}`);
    const outcome = await waitFor(`the result of ${expression}`, async () => {
      const r = await this.send(target, "Runtime.evaluate", { expression: `JSON.stringify(window.${slot})`, returnByValue: true });
      const v = JSON.parse(r.result?.result?.value ?? "null");
      return v && v.done ? v : null;
    }, timeout);
    return outcome;
  }

  // The value of an expression in a view; a failed evaluation fails the test.
  async value(target, expression, timeout) {
    const out = await this.evaluate(target, expression, timeout);
    assert.equal(out.ok, true, `${expression}: ${out.error}`);
    return out.value;
  }

  // The page view showing exactly this address.
  pageTarget(url) {
    return this.target(new RegExp(`^${url.replace(/[.?]/g, "\\$&")}$`));
  }

  // The engine's web processes of the program: [pid], through /proc.
  webProcesses() {
    const procs = processTable();
    const ours = (pid) => {
      for (let p = pid; p > 1; p = procs.get(p)?.ppid ?? 0) if (p === this.child.pid) return true;
      return false;
    };
    return [...procs].filter(([pid, p]) => p.comm.startsWith("WebKitWebProces") && ours(pid)).map(([pid]) => pid);
  }

  // The program's main window: its first visible top-level window.
  mainWindow() {
    return xdotool("search", "--onlyvisible", "--pid", String(this.child.pid), "--class", "zavo").stdout
      .trim().split("\n").filter(Boolean)[0];
  }

  // A real click of the pointer (`button` 3 is the right one) on an element of
  // a view that fills the main window, `dx` pixels from its left edge or at
  // its centre, so the page sees a user's gesture.
  async click(target, selector, { dx, button = 1 } = {}) {
    const [x, y] = await this.value(target, `(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return [Math.round(r.left + (${JSON.stringify(dx ?? null)} ?? r.width / 2)), Math.round(r.top + r.height / 2)]; })()`);
    const geometry = xdotool("getwindowgeometry", "--shell", this.mainWindow()).stdout;
    const left = Number(/X=(-?\d+)/.exec(geometry)[1]);
    const top = Number(/Y=(-?\d+)/.exec(geometry)[1]);
    xdotool("mousemove", "--sync", String(left + x), String(top + y));
    xdotool("click", String(button));
  }

  // Waits for the interface's question, gives back its text, and answers it
  // with a click on "OK" (yes) or "Anuluj".
  async answerQuestion(shell, yes) {
    const text = await waitFor("the question", () =>
      this.value(shell, `$("#question").open && $("#questionText").textContent`));
    await this.click(shell, `#question button[value="${yes ? "yes" : "no"}"]`);
    return text;
  }

  // Answers the program's file dialog as a user would: waits for its window,
  // gives it the focus (Xvfb has no window manager to do that), types the
  // path into the name field or, with `location`, the location field, and
  // presses Enter. Given `chosen`, a check that the choice has arrived, it
  // presses Enter again while the dialog is still there (the location field's
  // completion may take the first Enter for itself) until the check holds.
  async answerFileDialog(text, { location = false, chosen } = {}) {
    const dialog = () => {
      const out = xdotool("search", "--onlyvisible", "--pid", String(this.child.pid), "--class", "zavo").stdout;
      const ids = out.trim().split("\n").filter(Boolean);
      return ids.length >= 2 ? ids[ids.length - 1] : null;
    };
    const id = await waitFor("the file dialog", dialog);
    xdotool("windowfocus", "--sync", id);
    xdotool("key", "--window", id, location ? "ctrl+l" : "ctrl+a");
    xdotool("type", "--window", id, "--delay", "5", text);
    xdotool("key", "--window", id, "Return");
    if (!chosen) return;
    await waitFor("the choice made in the file dialog", async () => {
      if (await chosen()) return true;
      const still = dialog();
      if (still) xdotool("key", "--window", still, "Return");
      await new Promise((resolve) => setTimeout(resolve, 500));
      return false;
    });
  }

  async stop() {
    for (const s of this.sockets.values()) s.ws.close();
    this.sockets.clear();
    if (!this.exited) {
      this.child.kill("SIGTERM");
      await waitFor("the program to exit", () => this.exited, 10000).catch(() => this.child.kill("SIGKILL"));
    }
  }
}

// An expression for the interface page: a frame of the HTML editor's document
// (the only document inside the interface whose inline script runs) given
// `html`, settling with the first message the frame posts. `sandbox` is the
// frame's attribute, or null for none.
export function interfaceFrame(html, sandbox = "allow-scripts") {
  return `new Promise((resolve) => {
    const f = document.createElement("iframe");
    ${sandbox === null ? "" : `f.sandbox = ${JSON.stringify(sandbox)};`}
    addEventListener("message", function on(e) {
      if (e.source === f.contentWindow) { removeEventListener("message", on); resolve(e.data); }
    });
    f.addEventListener("load", () => f.contentWindow.postMessage(${JSON.stringify(html)}, "*"), { once: true });
    f.src = "scratch.html";
    document.body.append(f);
  })`;
}

// Starts openbox, when it is installed, and waits until it manages the
// screen; gives back its process, or null.
export async function startWindowManager() {
  if (spawnSync("sh", ["-c", "command -v openbox"]).status !== 0) return null;
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  await waitFor("the window manager", () => /window id/.test(spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8" }).stdout));
  return wm;
}

// Takes a PNG screenshot of the whole X screen.
export async function screenshot(file) {
  await new Promise((resolve, reject) => {
    const p = spawn("import", ["-window", "root", file], { stdio: "ignore" });
    p.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`import exited ${code}`))));
  });
  return file;
}

// The titles of the top-level X windows.
export async function windowTitles() {
  const out = await new Promise((resolve) => {
    let text = "";
    const p = spawn("xwininfo", ["-root", "-tree"], { stdio: ["ignore", "pipe", "ignore"] });
    p.stdout.on("data", (d) => (text += d));
    p.on("exit", () => resolve(text));
  });
  return [...out.matchAll(/0x[0-9a-f]+ "([^"]*)": \(/g)].map((m) => m[1]);
}
