#!/usr/bin/env node
// Zavo against browsers built on the same engine, side by side in one run:
//   node tests/bench/startup.mjs [--rounds 7] [--idle 60] [--switches 5] [--renderers cairo,gl]
//
// The peers are the small browser that ships with the engine (MiniBrowser,
// or ZAVO_REFERENCE_BROWSER) and, when it is installed, GNOME Web (epiphany,
// or ZAVO_GNOME_WEB); without it the run says so and goes on. Every program
// starts with the same loopback address as its launch argument, from a
// returning user's home: a warm-up round (not counted) runs each program
// once in its own home, so Zavo's first-run wizard is behind it and the
// caches are filled, and every measured start gets a fresh copy of that home.
// Each round runs every program once per GTK renderer (GSK_RENDERER=cairo,
// then gl; a GTK 3 program once, its figures standing in both rows), the
// order turning by one program each round, on one X display and one session
// bus (the script starts the bus itself, and Xvfb when there is no display).
// Each start measures, in order:
// - window: process start to the first MapNotify of a top-level window, seen by
//   a separate X client (build/zavo_first_map);
// - load: process start to the launch page's load event, which the page
//   reports to the loopback server in its own clock's epoch milliseconds;
// - memory: the proportional set size (Pss of /proc/<pid>/smaps_rollup) summed
//   over the whole process tree 5 s after start, so shared pages count once;
//   a page shared with a process outside the tree (another WebKit program
//   running meanwhile) counts only in part, so it is steadier on a quiet
//   machine; and the tree's processes, threads, web and network processes;
// - idle CPU and context switches of the whole tree over the idle time, the
//   launch page shown and the pointer off the window: utime+stime (with the
//   children reaped meanwhile) of /proc/<pid>/stat, and voluntary+nonvoluntary
//   switches of every thread's /proc/<pid>/task/<tid>/status;
// - enter: Ctrl+T, Ctrl+L, the address of a second page typed, then Enter, as
//   real key presses (XTEST); from the Enter press to the new page's
//   navigation start (performance.timeOrigin, reported like the load event);
// - switch: Ctrl+Tab to the second page's pixels on screen: a pixel inside the
//   page area of the window, where the launch page and the second page have
//   different solid colours, polled by build/zavo_key_pixel, which presses the
//   key itself and times from the press to the first poll that sees the new
//   colour; the median of several switches, each from a settled window
//   (programs with no key to switch tabs, MiniBrowser among them, show "—").
// It prints medians, min–max and the ratio Zavo / best peer per renderer,
// with the target of each ratio met or not, and the load average at start
// and at end. With BENCH_SHOTS=<folder> it saves a screenshot of each start's
// end there, to look at what was measured. The test command does not run it.

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import { startZavo } from "../e2e/harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const { values: flags } = parseArgs({
  options: {
    rounds: { type: "string", default: "7" },
    idle: { type: "string", default: "60" },
    switches: { type: "string", default: "5" },
    renderers: { type: "string", default: "cairo,gl" },
  },
});
const rounds = Math.max(1, Number(flags.rounds) || 7);
const idleSeconds = Math.max(1, Number(flags.idle) || 60);
const switchCount = Math.max(1, Number(flags.switches) || 5);
const renderers = flags.renderers.split(",").map((r) => r.trim()).filter(Boolean);
const settle = 5000;

if (!process.env.ZAVO_BENCH_INNER) {
  // A session bus of our own (and a display, when there is none), then this
  // script again inside them, with the WebSocket the inspector needs to end
  // Zavo's first-run wizard.
  const self = [process.execPath, "--experimental-websocket", ...process.argv.slice(1)];
  const bus = ["dbus-run-session", "--", ...self];
  const [file, ...args] = process.env.DISPLAY ? bus : ["xvfb-run", "-a", "-s", "-screen 0 1400x900x24", ...bus];
  const inner = spawnSync(file, args, { stdio: "inherit", env: { ...process.env, ZAVO_BENCH_INNER: "1" } });
  process.exit(inner.status ?? 1);
}

function which(name) {
  const out = spawnSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" });
  return out.status === 0 ? out.stdout.trim() : "";
}

const tools = {
  firstMap: path.join(root, "build", "zavo_first_map"),
  keyPixel: path.join(root, "build", "zavo_key_pixel"),
};
const programs = [
  { name: "Zavo", file: process.env.ZAVO_PROGRAM || path.join(root, "build", "zavo"), tabKeys: true },
  {
    name: "MiniBrowser",
    file: process.env.ZAVO_REFERENCE_BROWSER || "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser",
    tabKeys: false,
  },
];
const gnomeWeb = process.env.ZAVO_GNOME_WEB || which("epiphany");
if (gnomeWeb) programs.push({ name: "GNOME Web", file: gnomeWeb, tabKeys: true });
for (const file of [...Object.values(tools), ...programs.map((p) => p.file)]) {
  if (!fs.existsSync(file)) {
    console.error(`missing ${file} (build first: scripts/build.sh build)`);
    process.exit(1);
  }
}
for (const tool of ["xdotool", "xwininfo"]) {
  if (!which(tool)) {
    console.error(`missing ${tool}`);
    process.exit(1);
  }
}
// Which GTK a program is built on: GSK_RENDERER only means something to GTK 4.
for (const p of programs) {
  const libs = spawnSync("ldd", [p.file], { encoding: "utf8" }).stdout ?? "";
  p.gtk = /libgtk-4\.so/.test(libs) ? 4 : /libgtk-3\.so/.test(libs) ? 3 : 4;
}
const [zavoProgram] = programs;
const peers = programs.slice(1);

// ---------------------------------------------------------------------------
// The loopback pages. The launch page holds about 32 KB of text in a narrow
// column on a solid colour; the second page is another solid colour. Each
// reports the moment it cares about in its own clock's epoch milliseconds.

const launchColour = "b03020";
const secondColour = "2060b0";
const reports = new Map(); // `${tag}:${what}` -> epoch ms
const paragraph = "<p>" + "Zavo mierzy czas uruchomienia i pamięć. ".repeat(20) + "</p>\n";
const timing = `const nav = performance.getEntriesByType("navigation")[0];
  const origin = performance.timeOrigin || performance.timing.navigationStart;`;
const launchPage = (tag) =>
  `<!doctype html><meta charset="utf-8"><title>Strona testowa</title>` +
  `<style>html,body{margin:0;min-height:100%;background:#${launchColour};color:#fff}main{width:40%;padding:8px}</style>` +
  `<script>addEventListener("load", () => setTimeout(() => { ${timing}
    const at = nav ? origin + nav.loadEventStart : performance.timing.loadEventStart;
    fetch("/report?tag=${tag}&what=load&at=" + at); }));</script>\n<main>` +
  paragraph.repeat(Math.ceil(32768 / Buffer.byteLength(paragraph))) + "</main>";
const secondPage = (tag) =>
  `<!doctype html><meta charset="utf-8"><title>Druga strona</title>` +
  `<style>html,body{margin:0;height:100%;background:#${secondColour}}</style>` +
  `<script>addEventListener("load", () => { ${timing}
    fetch("/report?tag=${tag}&what=nav&at=" + origin); });</script>`;
const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  const tag = url.searchParams.get("tag") ?? "";
  if (url.pathname === "/report") reports.set(`${tag}:${url.searchParams.get("what")}`, Number(url.searchParams.get("at")));
  const body = { "/a": launchPage, "/b": secondPage }[url.pathname];
  res.writeHead(body ? 200 : 204, { "content-type": "text/html; charset=utf-8" });
  res.end(body ? body(tag) : "");
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// ---------------------------------------------------------------------------
// Processes

const work = fs.mkdtempSync(path.join(os.tmpdir(), "zavo-bench-"));
const runtimeDir = process.env.XDG_RUNTIME_DIR || path.join(work, "runtime");
fs.mkdirSync(runtimeDir, { recursive: true, mode: 0o700 });

function newHome(name) {
  const dir = path.join(work, name);
  for (const sub of ["data", "config", "cache", "downloads"]) fs.mkdirSync(path.join(dir, sub), { recursive: true });
  return dir;
}

function envFor(home, renderer) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_DOWNLOAD_DIR: path.join(home, "downloads"),
    // GNOME Web's web processes reach their extension's socket there.
    XDG_RUNTIME_DIR: runtimeDir,
    // Settings stay in the private home, not in the user's own store.
    GSETTINGS_BACKEND: "keyfile",
    GDK_BACKEND: "x11",
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
  };
  delete env.WEBKIT_INSPECTOR_HTTP_SERVER;
  if (renderer) env.GSK_RENDERER = renderer;
  else delete env.GSK_RENDERER;
  return env;
}

// The pid and every descendant, through the kernel's per-thread children lists.
function tree(pid) {
  const out = [pid];
  for (let i = 0; i < out.length; ++i) {
    for (const tid of readdir(`/proc/${out[i]}/task`)) {
      for (const child of read(`/proc/${out[i]}/task/${tid}/children`).trim().split(/\s+/)) {
        if (child && !out.includes(Number(child))) out.push(Number(child));
      }
    }
  }
  return out;
}

// Processes come and go while they are read: a vanished one reads as empty.
function read(file) {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return "";
  }
}
function readdir(dir) {
  try {
    return fs.readdirSync(dir);
  } catch {
    return [];
  }
}

// How many of the tree's processes run the engine's web and network process
// programs (each sandboxed one also has its bubblewrap and D-Bus proxy helpers).
function processCounts(pids) {
  const count = { processes: pids.length, threads: 0, web: 0, network: 0 };
  for (const p of pids) {
    count.threads += readdir(`/proc/${p}/task`).length;
    const program = path.basename(read(`/proc/${p}/cmdline`).split("\0")[0]);
    if (program === "WebKitWebProcess") count.web++;
    if (program === "WebKitNetworkProcess") count.network++;
  }
  return count;
}

function pssMiB(pids) {
  let kib = 0;
  for (const p of pids) {
    const m = /^Pss:\s+(\d+) kB/m.exec(read(`/proc/${p}/smaps_rollup`));
    if (m) kib += Number(m[1]);
  }
  return kib / 1024;
}

const clockTick = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout) || 100;

// CPU time of the tree in ms; the reaped children's time counts with their
// parent, so a helper that exits meanwhile is not lost.
function cpuMs(pids) {
  let ticks = 0;
  for (const p of pids) {
    const stat = read(`/proc/${p}/stat`);
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    ticks += Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]);
  }
  return (ticks * 1000) / clockTick;
}

// With BENCH_DETAIL: each process of the tree with its Pss, anonymous
// memory, threads, and its CPU time and switches over the idle time.
function perProcess(pids) {
  const rows = new Map();
  for (const p of pids) {
    const rollup = read(`/proc/${p}/smaps_rollup`);
    const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
    const name = path.basename(read(`/proc/${p}/cmdline`).split("\0")[0]);
    let switches = 0;
    for (const tid of readdir(`/proc/${p}/task`)) {
      const status = read(`/proc/${p}/task/${tid}/status`);
      for (const m of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)/gm)) switches += Number(m[1]);
    }
    rows.set(p, { name, pss: kib("Pss") / 1024, anon: kib("Anonymous") / 1024,
      threads: readdir(`/proc/${p}/task`).length, cpu: cpuMs([p]), switches });
  }
  return rows;
}
function printDetail(title, before, after) {
  console.log(`-- ${title}: pid name Pss/anon MiB threads, idle CPU ms / switches`);
  for (const [p, row] of before) {
    const later = after.get(p);
    const cpu = later ? (later.cpu - row.cpu).toFixed(0) : "?";
    const sw = later ? later.switches - row.switches : "?";
    console.log(`   ${p} ${row.name} ${row.pss.toFixed(1)}/${row.anon.toFixed(1)} ${row.threads}t, ${cpu} ms / ${sw}`);
  }
}

// Context switches of every thread of the tree, by thread id.
function switchesByThread(pids) {
  const out = new Map();
  for (const p of pids) {
    for (const tid of readdir(`/proc/${p}/task`)) {
      const status = read(`/proc/${p}/task/${tid}/status`);
      const v = /^voluntary_ctxt_switches:\s+(\d+)/m.exec(status);
      const n = /^nonvoluntary_ctxt_switches:\s+(\d+)/m.exec(status);
      if (v && n) out.set(tid, Number(v[1]) + Number(n[1]));
    }
  }
  return out;
}

function lines(stream, onLine) {
  let rest = "";
  stream.on("data", (chunk) => {
    rest += chunk;
    let i;
    while ((i = rest.indexOf("\n")) >= 0) {
      onLine(rest.slice(0, i));
      rest = rest.slice(i + 1);
    }
  });
}

function until(what, check, timeout = 20000) {
  return new Promise((resolve, reject) => {
    const end = Date.now() + timeout;
    const poll = () => {
      const value = check();
      if (value !== undefined) return resolve(value);
      if (Date.now() > end) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(poll, 5);
    };
    poll();
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
  await exited;
  clearTimeout(timer);
}

// ---------------------------------------------------------------------------
// The X side: windows, keys and pixels.

function xdotool(...args) {
  const out = spawnSync("xdotool", args, { encoding: "utf8" });
  if (out.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${out.stderr.trim()}`);
  return out.stdout.trim();
}

// The program's largest visible top-level window, with its place on screen.
// (xdotool's search lists the root window too.)
const rootWindow = Number(/Window id: (0x[0-9a-f]+)/.exec(spawnSync("xwininfo", ["-root"], { encoding: "utf8" }).stdout)?.[1]);
function mainWindow(pid) {
  let best = null;
  const ids = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), ""], { encoding: "utf8" }).stdout;
  for (const id of ids.trim().split("\n").filter((w) => w && Number(w) !== rootWindow)) {
    const shell = spawnSync("xdotool", ["getwindowgeometry", "--shell", id], { encoding: "utf8" }).stdout;
    const g = Object.fromEntries(shell.trim().split("\n").map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]));
    if (!best || g.WIDTH * g.HEIGHT > best.WIDTH * best.HEIGHT) best = g;
  }
  return best && best.WIDTH > 200 ? best : undefined;
}

// Runs the pixel tool; resolves with its output, rejects when a wait ran out.
function keyPixel(...args) {
  return new Promise((resolve, reject) => {
    const child = spawn(tools.keyPixel, args.map(String), { stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("exit", (code) => (code === 0 ? resolve(out.trim()) : reject(new Error(err.trim() || `exit ${code}`))));
  });
}
const seen = (x, y, colour, timeout) => keyPixel("wait", x, y, colour, timeout).then(() => true, () => false);

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const mid = v.length >> 1;
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
};

// ---------------------------------------------------------------------------
// One start of one program, measured; `idle` is in seconds.

async function session(program, renderer, home, tag, idle) {
  const watcher = spawn(tools.firstMap, [], { stdio: ["ignore", "pipe", "inherit"] });
  let mapped;
  let ready = false;
  lines(watcher.stdout, (line) => {
    if (line === "ready") ready = true;
    else mapped = BigInt(line);
  });
  await until("the X watcher", () => (ready ? true : undefined));

  const startEpoch = performance.timeOrigin + performance.now();
  const start = process.hrtime.bigint();
  const child = spawn(program.file, [`${origin}/a?tag=${tag}`], { env: envFor(home, renderer), stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr = (stderr + d).slice(-4000)));
  const report = (what, timeout) => until(`the ${what} report`, () => reports.get(`${tag}:${what}`), timeout);

  const result = { errors: [] };
  const step = async (name, body) => {
    try {
      await body();
      return true;
    } catch (error) {
      result.errors.push(`${name}: ${error.message}`);
      return false;
    }
  };
  await step("window", async () => {
    await until("the first window", () => mapped);
    result.window = Number(mapped - start) / 1e6;
  });
  const loaded = await step("load", async () => {
    result.load = (await report("load", 30000)) - startEpoch;
  });
  const left = settle - Number(process.hrtime.bigint() - start) / 1e6;
  if (left > 0) await pause(left);
  const pids = tree(child.pid);
  result.memory = pssMiB(pids);
  Object.assign(result, processCounts(pids));
  const detailBefore = process.env.BENCH_DETAIL ? perProcess(pids) : null;

  await step("idle", async () => {
    const before = tree(child.pid);
    const cpu = cpuMs(before);
    const switches = switchesByThread(before);
    await pause(idle * 1000);
    const after = tree(child.pid);
    result.cpu = cpuMs(after) - cpu;
    let count = 0;
    for (const [tid, n] of switchesByThread(after)) count += n - (switches.get(tid) ?? 0);
    result.switches = count;
    if (detailBefore) printDetail(`${tag} ${program.name}`, detailBefore, perProcess(after));
  });

  const window = loaded ? mainWindow(child.pid) : undefined;
  if (window) {
    // A point well inside the page area, right of the launch page's text.
    const x = Math.round(window.X + window.WIDTH * 0.75);
    const y = Math.round(window.Y + window.HEIGHT * 0.75);
    const opened = await step("enter", async () => {
      if (!(await seen(x, y, launchColour, 5000))) throw new Error("the launch page is not on screen");
      xdotool("windowfocus", "--sync", String(window.WINDOW));
      await pause(300);
      await keyPixel("key", "ctrl+t");
      if (!(await seen(x, y, `!${launchColour}`, 5000))) throw new Error("Ctrl+T opened no tab");
      await pause(500);
      await keyPixel("key", "ctrl+l");
      await pause(200);
      xdotool("type", "--delay", "12", `${origin}/b?tag=${tag}`);
      await pause(300);
      const pressed = Number(BigInt(await keyPixel("key", "Return")) / 1000n) / 1000;
      result.enter = (await report("nav", 10000)) - pressed;
      if (!(await seen(x, y, secondColour, 5000))) throw new Error("the second page is not on screen");
    });
    if (opened && program.tabKeys) {
      await step("switch", async () => {
        const times = [];
        for (let i = 0; i < switchCount; ++i) {
          // Back to the launch page, however many tabs lie between.
          let back = false;
          for (let press = 0; press < 4 && !back; ++press) {
            await keyPixel("key", "ctrl+Tab");
            back = await seen(x, y, launchColour, 1500);
          }
          if (!back) throw new Error("Ctrl+Tab did not come back to the launch page");
          await pause(700);
          times.push(Number(await keyPixel("switch", x, y, launchColour, secondColour, "ctrl+Tab", 5000)) / 1e6);
        }
        result.switch = median(times);
      });
    }
  } else if (loaded) {
    result.errors.push("keys: no window of the program found");
  }

  if (process.env.BENCH_SHOTS) {
    spawnSync("import", ["-window", "root", path.join(process.env.BENCH_SHOTS, `${tag}-${program.name.replace(/\W/g, "")}.png`)]);
  }
  await stop(child);
  watcher.kill();
  if (result.errors.length && process.env.BENCH_DETAIL) result.errors.push(`stderr: ${stderr}`);
  return result;
}

// ---------------------------------------------------------------------------
// Homes, the warm-up round, the rounds.

const slotsOf = (program) => (program.gtk === 4 ? renderers : ["gtk3"]);
const rendererOf = (slot) => (slot === "gtk3" ? "" : slot);
const homes = new Map();
const loadAtStart = os.loadavg();
{
  // The pointer off every window, so no hover effect plays.
  const [width, height] = xdotool("getdisplaygeometry").split(" ").map(Number);
  xdotool("mousemove", String(width - 1), String(height - 1));
}
for (const program of programs) {
  const home = newHome(`home-${program.name.replace(/\W/g, "")}`);
  if (program === zavoProgram) {
    // The first-run wizard, finished as a user would end it.
    const app = await startZavo({ home, env: { GSETTINGS_BACKEND: "keyfile", XDG_RUNTIME_DIR: runtimeDir } });
    await app.stop();
  }
  if (program.name === "GNOME Web") {
    // A returning user has answered the default-browser question.
    fs.mkdirSync(path.join(home, "config", "glib-2.0", "settings"), { recursive: true });
    fs.writeFileSync(path.join(home, "config", "glib-2.0", "settings", "keyfile"), "[org/gnome/epiphany]\nask-for-default=false\n");
  }
  homes.set(program, home);
}
let n = 0;
for (const program of programs) {
  for (const slot of slotsOf(program)) {
    const warm = await session(program, rendererOf(slot), homes.get(program), `warm-${n++}`, 1);
    if (warm.errors.length) console.error(`warm-up, ${program.name} ${slot}: ${warm.errors.join("; ")}`);
  }
}
// Every start opens the launch address alone, as Zavo does: a session a
// peer would restore is dropped.
for (const home of homes.values()) fs.rmSync(path.join(home, "data", "epiphany", "session_state.xml"), { force: true });

const samples = new Map(programs.map((p) => [p, Object.fromEntries(slotsOf(p).map((s) => [s, []]))]));
for (let r = 0; r < rounds; ++r) {
  const order = programs.map((_, i) => programs[(i + r) % programs.length]);
  for (const slot of renderers) {
    for (const program of order) {
      const own = program.gtk === 4 ? slot : "gtk3";
      // A GTK 3 program runs once a round, in the first renderer's turn.
      if (own === "gtk3" && slot !== renderers[0]) continue;
      const home = path.join(work, `run-${n}`);
      fs.cpSync(homes.get(program), home, { recursive: true });
      const s = await session(program, rendererOf(own), home, `r${r}-${n++}`, idleSeconds);
      fs.rmSync(home, { recursive: true, force: true });
      for (const error of s.errors) console.error(`${program.name} ${own}, round ${r + 1}: ${error}`);
      samples.get(program)[own].push(s);
    }
  }
}
const loadAtEnd = os.loadavg();
server.close();
fs.rmSync(work, { recursive: true, force: true });

// ---------------------------------------------------------------------------
// The table.

function stats(program, slot, field) {
  const set = samples.get(program)[program.gtk === 4 ? slot : "gtk3"] ?? [];
  const values = set.map((s) => s[field]).filter((v) => typeof v === "number" && Number.isFinite(v));
  if (!values.length) return null;
  return { median: median(values), min: Math.min(...values), max: Math.max(...values) };
}
const show = (s, digits) =>
  s ? `${s.median.toFixed(digits)} (${s.min.toFixed(digits)}–${s.max.toFixed(digits)})` : "—";

const figures = [
  { label: "window mapped, ms", field: "window", digits: 0, target: 1.0 },
  { label: "the launch address's page: load event from process start, ms", field: "load", digits: 0, target: 1.2 },
  { label: "memory of the tree (Pss) 5 s after start, MiB", field: "memory", digits: 0, target: 1.1 },
  { label: `CPU of the tree over ${idleSeconds} s idle, ms`, field: "cpu", digits: 0, target: 1.2 },
  { label: `context switches over those ${idleSeconds} s`, field: "switches", digits: 0 },
  { label: "Ctrl+Tab → the other page's pixels on screen, ms", field: "switch", digits: 1, target: 1.2 },
  { label: "Enter in the address row → navigation start of a new tab, ms", field: "enter", digits: 0, target: 1.1 },
];

const loads = (l) => l.map((v) => v.toFixed(2)).join(" / ");
console.log(`\n${rounds} rounds after a warm-up; idle ${idleSeconds} s; ${switchCount} switches a start; ` +
  `load average (1 / 5 / 15 min) at start ${loads(loadAtStart)}, at end ${loads(loadAtEnd)}`);
for (const p of programs) console.log(`${p.name}: ${p.file} (GTK ${p.gtk})`);
if (!gnomeWeb) console.log("GNOME Web: skipped (epiphany is not installed), so Ctrl+Tab has no peer");
console.log(`\n| figure | renderer | ${programs.map((p) => p.name).join(" | ")} | Zavo / best peer | target |`);
console.log(`|---|---|${programs.map(() => "---|").join("")}---|---|`);
for (const figure of figures) {
  for (const slot of renderers) {
    const cells = programs.map((p) => show(stats(p, slot, figure.field), figure.digits) + (p.gtk === 3 ? " (GTK 3)" : ""));
    const z = stats(zavoProgram, slot, figure.field);
    let best = null;
    for (const p of peers) {
      const s = stats(p, slot, figure.field);
      if (s && (!best || s.median < best.s.median)) best = { p, s };
    }
    let ratio = "—";
    let target = figure.target ? `≤ ${figure.target.toFixed(1)}` : "—";
    if (z && best && best.s.median > 0) {
      const value = z.median / best.s.median;
      ratio = `${value.toFixed(2)} (${best.p.name})`;
      if (figure.target) target += value <= figure.target ? " ✔" : " ✘";
    }
    console.log(`| ${figure.label} | ${slot} | ${cells.join(" | ")} | ${ratio} | ${target} |`);
  }
}
console.log(`\nmedians per renderer (${renderers.join(", ")}), ${programs.map((p) => p.name).join(" / ")}:`);
for (const field of ["processes", "threads", "web", "network"]) {
  const cells = programs.map((p) => renderers.map((slot) => stats(p, slot, field)?.median ?? "—").join(", "));
  console.log(`${field} in the tree: ${cells.join(" / ")}`);
}
