#!/usr/bin/env node
// Start-up and memory of Zavo against the small browser that ships with the
// same engine, side by side in one run: node tests/bench/startup.mjs [rounds]
//
// Each round starts both programs one after the other, in private home
// folders, on one X display and one session bus (the script starts the bus
// itself, and Xvfb when there is no display), and measures:
// - window: process start to the first MapNotify of a top-level window, seen by
//   a separate X client (build/zavo_first_map);
// - load: process start to the load event of the first document (Zavo's
//   interface, the other browser's small local page), read the same way for
//   both: the document's own `performance.timing.loadEventStart`, through
//   WebKit's remote inspector, against the moment the process was started;
// - memory: the proportional set size (Pss of /proc/<pid>/smaps_rollup) summed
//   over the whole process tree 5 s after start, so shared pages count once,
//   also for Zavo with one page open (its launch address). A page shared with
//   a process outside the tree (any other WebKit program running meanwhile)
//   counts only in part, so the figure is steadier on a quiet machine;
// - processes: the tree's size, and how many of them are the engine's web and
//   network processes.
// It prints medians and min-max, and the ratio Zavo / other browser. The test
// command does not run it.

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Zavo, freePort, startZavo } from "../e2e/harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const zavo = process.env.ZAVO_PROGRAM || path.join(root, "build", "zavo");
const firstMap = path.join(root, "build", "zavo_first_map");
const reference = process.env.ZAVO_REFERENCE_BROWSER || "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser";
const rounds = Math.max(7, Number(process.argv[2]) || 7);
const settle = 5000;

if (!process.env.ZAVO_BENCH_INNER) {
  // A session bus of our own (and a display, when there is none), then this
  // script again inside them, with the WebSocket the inspector needs.
  const self = [process.execPath, "--experimental-websocket", ...process.argv.slice(1)];
  const bus = ["dbus-run-session", "--", ...self];
  const [file, ...args] = process.env.DISPLAY ? bus : ["xvfb-run", "-a", "-s", "-screen 0 1400x900x24", ...bus];
  const inner = spawnSync(file, args, { stdio: "inherit", env: { ...process.env, ZAVO_BENCH_INNER: "1" } });
  process.exit(inner.status ?? 1);
}
for (const file of [zavo, firstMap, reference]) {
  if (!fs.existsSync(file)) {
    console.error(`missing ${file} (build first: scripts/build.sh build)`);
    process.exit(1);
  }
}

// ---------------------------------------------------------------------------
// The loopback page: about 32 KB of text whose load handler reports back.

const loads = new Map(); // round tag -> hrtime of the report
const paragraph = "<p>" + "Zavo mierzy czas uruchomienia i pamięć. ".repeat(20) + "</p>\n";
const page = (tag) =>
  `<!doctype html><meta charset="utf-8"><title>Strona testowa</title>` +
  `<script>addEventListener("load", () => fetch("/loaded?tag=${tag}"));</script>\n` +
  paragraph.repeat(Math.ceil(32768 / Buffer.byteLength(paragraph)));
const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  if (url.pathname === "/loaded") loads.set(url.searchParams.get("tag"), process.hrtime.bigint());
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(url.pathname === "/page" ? page(url.searchParams.get("tag")) : "");
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// ---------------------------------------------------------------------------
// Processes

function tempHome() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zavo-bench-"));
  for (const sub of ["data", "config", "cache", "downloads"]) fs.mkdirSync(path.join(dir, sub));
  return dir;
}

// Zavo starts as a returning user's profile would: one start beforehand ends
// the first-run wizard, and every measured start gets a copy of that folder.
async function returningHome() {
  const home = tempHome();
  const app = await startZavo({ home });
  await app.stop();
  fs.rmSync(path.join(home, "cache"), { recursive: true, force: true });
  fs.mkdirSync(path.join(home, "cache"));
  return home;
}
const zavoHome = await returningHome();

function envFor(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_DOWNLOAD_DIR: path.join(home, "downloads"),
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
  };
}

// The pid and every descendant, through the kernel's per-thread children lists.
function tree(pid) {
  const out = [pid];
  for (let i = 0; i < out.length; ++i) {
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${out[i]}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        for (const child of fs.readFileSync(`/proc/${out[i]}/task/${tid}/children`, "utf8").trim().split(/\s+/)) {
          if (child && !out.includes(Number(child))) out.push(Number(child));
        }
      } catch {}
    }
  }
  return out;
}

// How many of the tree's processes run the engine's web and network process
// programs (each sandboxed one also has its bubblewrap and D-Bus proxy helpers).
function engineProcesses(pids) {
  const count = { web: 0, network: 0 };
  for (const p of pids) {
    let program = "";
    try {
      program = path.basename(fs.readFileSync(`/proc/${p}/cmdline`, "utf8").split("\0")[0]);
    } catch {}
    if (program === "WebKitWebProcess") count.web++;
    if (program === "WebKitNetworkProcess") count.network++;
  }
  return count;
}

function pssMiB(pid) {
  let kib = 0;
  for (const p of tree(pid)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8"));
      if (m) kib += Number(m[1]);
    } catch {}
  }
  return kib / 1024;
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

async function stop(child) {
  if (child.exitCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
  await exited;
  clearTimeout(timer);
}

const ms = (from, to) => Number(to - from) / 1e6;

// One start: kind is "zavo", "zavo+page" or "reference".
async function measure(kind, tag) {
  const home = kind === "reference" ? tempHome() : fs.mkdtempSync(path.join(os.tmpdir(), "zavo-bench-"));
  if (kind !== "reference") fs.cpSync(zavoHome, home, { recursive: true });
  const watcher = spawn(firstMap, [], { stdio: ["ignore", "pipe", "inherit"] });
  let mapped;
  let ready = false;
  lines(watcher.stdout, (line) => {
    if (line === "ready") ready = true;
    else mapped = BigInt(line);
  });
  await until("the X watcher", () => (ready ? true : undefined));

  const url = `${origin}/page?tag=${tag}`;
  const [file, args] = kind === "reference" ? [reference, [url]] : [zavo, kind === "zavo+page" ? [url] : []];
  const port = await freePort();
  const env = { ...envFor(home), WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` };
  const startedAt = Date.now();
  const start = process.hrtime.bigint();
  const child = spawn(file, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const inspector = new Zavo(child, home, port);

  // The first document's load event, in the epoch milliseconds of its own clock.
  const loadEvent = async (match) => {
    const target = await inspector.target(match);
    const end = Date.now() + 20000;
    while (Date.now() < end) {
      const out = await inspector.evaluate(target, "performance.timing.loadEventStart");
      if (out.ok && out.value > 0) return out.value;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    throw new Error("timed out waiting for the load event");
  };

  const result = {};
  try {
    await until("the first window", () => mapped);
    result.window = ms(start, mapped);
    const first = kind === "reference" ? new RegExp(`^${origin}/page`) : /^zavo:\/\/zavo\.localhost\//;
    result.load = (await loadEvent(first)) - startedAt;
    if (kind === "zavo+page") await until("the page's load", () => loads.get(tag), 10000);
  } catch (error) {
    result.error = error.message;
  }
  const left = settle - ms(start, process.hrtime.bigint());
  if (left > 0) await new Promise((resolve) => setTimeout(resolve, left));
  result.memory = pssMiB(child.pid);
  const pids = tree(child.pid);
  result.processes = pids.length;
  Object.assign(result, engineProcesses(pids));
  for (const session of inspector.sockets.values()) session.ws.close();
  await stop(child);
  watcher.kill();
  fs.rmSync(home, { recursive: true, force: true });
  return result;
}

// ---------------------------------------------------------------------------

const kinds = ["zavo", "reference", "zavo+page"];
const samples = Object.fromEntries(kinds.map((k) => [k, []]));
let n = 0;
for (const kind of kinds) await measure(kind, `warm-${n++}`); // warm-up: caches, font lists
for (let r = 0; r < rounds; ++r) {
  for (const kind of kinds) {
    const s = await measure(kind, `r${r}-${n++}`);
    if (s.error) console.error(`${kind}, round ${r + 1}: ${s.error}`);
    samples[kind].push(s);
  }
}
server.close();
fs.rmSync(zavoHome, { recursive: true, force: true });

function stats(kind, field) {
  const values = samples[kind].map((s) => s[field]).filter((v) => typeof v === "number").sort((a, b) => a - b);
  if (!values.length) return null;
  const mid = values.length >> 1;
  const median = values.length % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  return { median, min: values[0], max: values[values.length - 1] };
}
const show = (s, unit) => (s ? `${s.median.toFixed(0)} ${unit} (${s.min.toFixed(0)}–${s.max.toFixed(0)})` : "—");
const ratio = (a, b) => (a && b ? (a.median / b.median).toFixed(2) : "—");

console.log(`\n${rounds} rounds; reference: ${reference}`);
console.log("| figure | Zavo | reference | ratio |\n|---|---|---|---|");
const rows = [
  ["first window mapped", "window", "ms", "zavo"],
  ["load event of the first document", "load", "ms", "zavo"],
  ["memory of the process tree (Pss), 5 s after start", "memory", "MiB", "zavo"],
  ["the same with one page open", "memory", "MiB", "zavo+page"],
];
for (const [label, field, unit, kind] of rows) {
  const z = stats(kind, field);
  const m = stats("reference", field);
  console.log(`| ${label} | ${show(z, unit)} | ${show(m, unit)} | ${ratio(z, m)} |`);
}
const counts = (field) =>
  ["zavo", "zavo+page", "reference"].map((kind) => stats(kind, field)?.median ?? "—").join(" / ");
console.log("\nmedians, Zavo / Zavo with a page / reference:");
console.log(`processes in the tree: ${counts("processes")}`);
console.log(`web processes: ${counts("web")}; network processes: ${counts("network")}`);
