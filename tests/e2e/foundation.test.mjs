import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { interfaceFrame, runZavo, startZavo, waitFor, windowTitles } from "./harness.mjs";

let app;
let shell;

before(async () => {
  app = await startZavo();
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
});
after(async () => app?.stop());

test("starts with its log line and the window title becomes Zavo", async () => {
  assert.ok(app.lines().includes("[Zavo] Start interfejsu, dev_url = None"), app.stderr);
  await waitFor("the title Zavo", async () => (await windowTitles()).includes("Zavo"));
  assert.ok(!(await windowTitles()).includes("Zavo • Ładowanie…"));
});

test("the interface page reaches the named commands and nothing else", async () => {
  const unknown = await app.evaluate(shell, `zavoShell.invoke("Control", {})`);
  assert.equal(unknown.ok, false);
  assert.match(unknown.error, /Control/);
  const badArgs = await app.evaluate(shell, `zavoShell.invoke("transfer_state", {id: "a", mode: 256})`);
  assert.equal(badArgs.ok, false);
  assert.match(badArgs.error, /transfer_state/);
  assert.match(badArgs.error, /mode/);
  const builtin = await app.evaluate(shell, `zavoShell.invoke("shell:window|set_title", {title: "x"})`);
  assert.equal(builtin.ok, false);
  const listen = await app.evaluate(shell, `zavoShell.listen("external", () => {}).then((f) => typeof f)`);
  assert.deepEqual(listen, { done: true, ok: true, value: "function" });
});

test("a frame inside the interface page gets no bridge, with or without the sandbox attribute", async () => {
  const probe = "<script>(async () => { const r = {}; r.api = typeof window.zavoShell;" +
    "try { r.parent = typeof parent.zavoShell; } catch (e) { r.parent = 'blocked'; }" +
    "try { r.reply = await window.webkit.messageHandlers.zavoBridge.postMessage({secret: 'guess', name: 'power', args: '{}'}); }" +
    "catch (e) { r.reply = String(e); } r.origin = origin; parent.postMessage(r, '*'); })();<\/script>";
  // The editor's document is sandboxed by its own policy too.
  for (const sandbox of ["allow-scripts", null]) {
    const out = await app.evaluate(shell, interfaceFrame(probe, sandbox));
    assert.equal(out.ok, true, JSON.stringify(out));
    assert.deepEqual(out.value, { api: "undefined", parent: "blocked", reply: { ok: false, error: "Brak dostępu" }, origin: "null" },
      String(sandbox));
  }
});

test("the interface cannot navigate away from its origin", async () => {
  await app.evaluate(shell, `(location.href = "https://example.invalid/x", true)`);
  await app.waitForLine(/^\[Zavo\] Zablokowano adres interfejsu: https:\/\/example\.invalid\/x$/);
  const still = await app.evaluate(shell, `location.href`);
  assert.equal(still.value, "zavo://zavo.localhost/index.html");
});

test("a second launch exits with 0 and opens no window", async () => {
  const second = await runZavo({ home: app.home, args: ["--flag"] });
  assert.equal(second.code, 0, second.stderr);
  const titles = (await windowTitles()).filter((t) => t === "Zavo");
  assert.equal(titles.length, 1);
  assert.equal(app.exited, null);
});
