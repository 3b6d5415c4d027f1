// Timed runs of the tab engine in the real program (not part of the test
// command). Run under Xvfb with a session bus:
//   xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
//     node --experimental-websocket tests/bench/browsing_bench.mjs
//
// 1. Switching between two live tabs with 50 tabs open, from queueing
//    activate to the "show" answer: median <= 16 ms, 95th percentile <= 33 ms.
//    Each switch starts from a settled window, as a user's click does: the
//    strip's animation of the switch before has ended and two frames have
//    gone by. The same switches made back to back, each while the previous
//    one's animation still plays, are printed as well (no limit): under
//    software rendering the program repaints the whole window for each
//    frame of the interface, so they mostly measure that animation.
// 2. Sleeping 10 live background tabs gives back at least 3/4 of the PSS
//    they added to the program's process tree (web processes run under
//    bubblewrap, so the whole tree is walked).

import fs from "node:fs";
import http from "node:http";

import { processTable, startZavo, waitFor } from "../e2e/harness.mjs";

const page = `<!doctype html><title>Bench</title><body>
  <h1>Strona</h1><div id="d"></div>
  <script>
    // Some script state and layout, as a modest real page holds.
    const rows = [];
    for (let i = 0; i < 2000; i++) rows.push("<p>wiersz " + i + " " + "x".repeat(40) + "</p>");
    document.getElementById("d").innerHTML = rows.join("");
    window.keep = new Array(200000).fill(0).map((_, i) => ({ i }));
  </script></body>`;

function children() {
  const map = new Map();
  for (const [pid, { ppid }] of processTable()) {
    if (!map.has(ppid)) map.set(ppid, []);
    map.get(ppid).push(pid);
  }
  return map;
}

// PSS of the process and all its descendants, in KiB.
function treePss(root) {
  const kids = children();
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const m = /^Pss:\s+(\d+) kB/m.exec(text);
      if (m) total += Number(m[1]);
    } catch {
      // Gone, or a kernel thread.
    }
    stack.push(...(kids.get(pid) ?? []));
  }
  return total;
}

// Per-process figures, for looking into a reading (BENCH_DETAIL=1).
function detail(root, label) {
  if (!process.env.BENCH_DETAIL) return;
  const kids = children();
  const stack = [root];
  const rows = [];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const pss = Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, 2).join(" ").slice(0, 60);
      rows.push(`${pid} ${(pss / 1024).toFixed(1)} MiB ${cmd}`);
    } catch {
      // Gone.
    }
    stack.push(...(kids.get(pid) ?? []));
  }
  console.log(label + "\n  " + rows.join("\n  "));
}

async function settledPss(root) {
  // Memory settles after processes exit and caches drop: take the reading
  // once two in a row agree within 2%.
  let last = treePss(root);
  for (let i = 0; i < 20; i++) {
    await new Promise((r) => setTimeout(r, 500));
    const now = treePss(root);
    if (Math.abs(now - last) <= last * 0.02) return now;
    last = now;
  }
  return last;
}

const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(page);
});
await new Promise((resolve) => server.listen(0, "0.0.0.0", resolve));
const port = server.address().port;

const app = await startZavo({});
let failed = false;
try {
  const shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  const value = async (expression, timeout) => {
    const out = await app.evaluate(shell, expression, timeout);
    if (!out.ok) throw new Error(`${expression}: ${out.error}`);
    return out.value;
  };
  await waitFor("start-up", () => value(`!document.getElementById("intro") && queue.then(() => true)`));

  // --- 1. Switching with 50 tabs open: two live, 48 sleeping.
  await value(`run(async () => {
    for (let i = 0; i < 48; i++) tabs.push({ id: ++seq, url: "http://127.0.0.1:${port}/s" + i, title: "Śpi " + i,
      private: false, group: current.group, live: false, keep: false, last: Date.now() });
    await visit("http://127.0.0.1:${port}/a");
    await newTab("http://127.0.0.1:${port}/b");
  }).then(() => tabs.length)`, 60000);
  await waitFor("both pages", async () => (await app.targets()).filter((t) => t.url.includes(`:${port}/`)).length === 2);
  const switches = (settled) => value(`(async () => {
    const a = tabs.find((t) => t.url.endsWith("/a"));
    const b = tabs.find((t) => t.url.endsWith("/b"));
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    // Animations that end (not a looping wallpaper), for at most 2 s.
    const playing = () => document.getAnimations().some((animation) => animation.playState === "running" &&
      Number.isFinite(animation.effect?.getComputedTiming().endTime));
    const out = [];
    for (let i = 0; i < 220; i++) {
      if (${settled}) {
        const until = performance.now() + 2000;
        while (playing() && performance.now() < until) await frame();
        await frame();
        await frame();
      }
      const start = performance.now();
      await run(() => activate(i % 2 ? a : b));
      if (i >= 20) out.push(performance.now() - start);
    }
    return out.sort((x, y) => x - y);
  })()`, 300000);
  const times = await switches(true);
  const backToBack = await switches(false);
  const shows = await value(`(async () => {
    const a = tabs.find((t) => t.url.endsWith("/a"));
    const b = tabs.find((t) => t.url.endsWith("/b"));
    const out = [];
    for (let i = 0; i < 60; i++) {
      const tab = i % 2 ? a : b;
      await call("hide", i % 2 ? b : a);
      const start = performance.now();
      await call("show", tab);
      out.push(performance.now() - start);
    }
    return out.sort((x, y) => x - y)[30];
  })()`, 60000);
  const median = times[Math.floor(times.length / 2)];
  const p95 = times[Math.floor(times.length * 0.95)];
  console.log(`switch, 50 tabs open: median ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms (${times.length} runs); ` +
    `the "show" answer alone: median ${shows.toFixed(2)} ms`);
  console.log(`  back to back: median ${backToBack[Math.floor(backToBack.length / 2)].toFixed(2)} ms, ` +
    `p95 ${backToBack[Math.floor(backToBack.length * 0.95)].toFixed(2)} ms`);
  if (median > 16 || p95 > 33) failed = true;

  // --- 2. Memory given back by sleeping 10 live background tabs.
  await value(`run(async () => {
    for (const tab of [...tabs]) await closeTab(tab);
  }).then(() => tabs.length)`, 60000);
  await waitFor("the page views to go", async () => !(await app.targets()).some((t) => t.url.includes(`:${port}/`)));
  const base = await settledPss(app.child.pid);
  detail(app.child.pid, "base");
  // Ten different loopback hosts, so the pages do not share one web process.
  await value(`run(async () => {
    const home = current;
    for (let i = 0; i < 10; i++) await newTab("http://127.0.0." + (i + 2) + ":${port}/m" + i);
    await activate(home);
  }).then(() => tabs.filter((t) => t.live).length)`, 120000);
  await waitFor("ten pages", async () => (await app.targets()).filter((t) => t.url.includes(`:${port}/m`)).length === 10, 60000);
  await new Promise((r) => setTimeout(r, 2000));
  const loaded = await settledPss(app.child.pid);
  detail(app.child.pid, "loaded");
  const slept = await value(`run(() => sleep(true))`, 60000);
  await waitFor("the slept views to go", async () => !(await app.targets()).some((t) => t.url.includes(`:${port}/m`)), 30000);
  const after = await settledPss(app.child.pid);
  detail(app.child.pid, "after");
  const added = loaded - base;
  const given = loaded - after;
  const share = added > 0 ? given / added : 0;
  console.log(`sleep 10 tabs (${slept} slept): tree PSS ${(base / 1024).toFixed(1)} MiB → ${(loaded / 1024).toFixed(1)} MiB ` +
    `→ ${(after / 1024).toFixed(1)} MiB; given back ${(share * 100).toFixed(1)}% of what they added`);
  if (share < 0.75) failed = true;
} finally {
  await app.stop();
  server.close();
}
console.log(failed ? "FAILED: a constraint was not met" : "ok: both constraints met");
process.exit(failed ? 1 : 0);
