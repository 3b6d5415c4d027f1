// Direct downloads from the interface page of the real program, with the
// save dialog answered the way a user would: by typing the path and Enter.

import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { startZavo, tempHome, waitFor } from "./harness.mjs";

let app;
let shell;
let server;
let base;
const gates = new Map();  // path -> function releasing the rest of the body
const home = tempHome();
const saveDir = path.join(home, "downloads");

function makeCertificate() {
  const key = path.join(home, "key.pem");
  const cert = path.join(home, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
    "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
  { stdio: "ignore" });
  return { key, cert };
}

before(async () => {
  const { key, cert } = makeCertificate();
  server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    const size = 3 * 1024 * 1024;
    res.writeHead(200, { "Content-Length": String(size), "Content-Type": "application/octet-stream" });
    const half = Buffer.alloc(size / 2, 0x5a);
    res.write(half);
    // The second half waits until the test lets it go, so pause and cancel
    // meet a download that is really in flight.
    gates.set(req.url, () => res.end(half));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  base = `https://127.0.0.1:${server.address().port}`;
  app = await startZavo({ home, env: { ZAVO_TEST_CA_FILE: cert } });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  const listening = await app.evaluate(shell, `zavoShell.listen("transfer", (e) => (window.__transfers ||= []).push(e.payload)).then(() => true)`);
  assert.equal(listening.ok, true, JSON.stringify(listening));
});

after(async () => {
  await app?.stop();
  server?.close();
});

async function transfers() {
  const r = await app.evaluate(shell, `window.__transfers || []`);
  return r.value;
}

test("a download runs, pauses, resumes and finishes with its events and its mark", async () => {
  const target = path.join(saveDir, "plik.bin");
  const call = app.evaluate(shell, `zavoShell.invoke("direct_download", {url: "${base}/one"})`, 60000);
  await app.answerFileDialog(target);
  const start = await waitFor("the start event", async () => (await transfers()).find((t) => t[2] === "start"));
  const id = start[0];
  assert.equal(start[1], "plik.bin");
  await waitFor("the first half on disk", () => gates.has("/one"));
  const paused = await app.evaluate(shell, `zavoShell.invoke("transfer_state", {id: ${JSON.stringify(id)}, mode: 1})`);
  assert.deepEqual(paused, { done: true, ok: true, value: null });
  gates.get("/one")();
  await app.evaluate(shell, `zavoShell.invoke("transfer_state", {id: ${JSON.stringify(id)}, mode: 0})`);
  const outcome = await call;
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  const done = await waitFor("the done event", async () => (await transfers()).find((t) => t[0] === id && t[2] === "done"));
  assert.equal(done[3], 3 * 1024 * 1024);
  assert.equal(done[4], 3 * 1024 * 1024);
  assert.equal(fs.statSync(target).size, 3 * 1024 * 1024);
  const mark = spawnSync("getfattr", ["--only-values", "-n", "user.Zone.Identifier", target], { encoding: "utf8" });
  assert.equal(mark.stdout.replace(/\r?\n/g, "|"), "[ZoneTransfer]|ZoneId=3|");
  assert.deepEqual(fs.readdirSync(saveDir).filter((n) => n.endsWith(".part")), []);
});

test("a cancelled download leaves nothing behind", async () => {
  const target = path.join(saveDir, "anulowany.bin");
  const call = app.evaluate(shell, `zavoShell.invoke("direct_download", {url: "${base}/two"})`, 60000);
  await app.answerFileDialog(target);
  const start = await waitFor("the start event", async () => (await transfers()).find((t) => t[1] === "anulowany.bin" && t[2] === "start"));
  await waitFor("the first half sent", () => gates.has("/two"));
  await app.evaluate(shell, `zavoShell.invoke("transfer_state", {id: ${JSON.stringify(start[0])}, mode: 2})`);
  const outcome = await call;
  assert.deepEqual(outcome, { done: true, ok: false, error: "Anulowano" });
  await waitFor("the error event", async () => (await transfers()).find((t) => t[0] === start[0] && t[2] === "error"));
  assert.equal(fs.existsSync(target), false);
  assert.deepEqual(fs.readdirSync(saveDir).filter((n) => n.startsWith("anulowany")), []);
});

test("downloads in flight hold no worker: with more of them than cores, other commands still answer", async () => {
  const count = Math.max(2, os.cpus().length) + 1;
  const calls = [];
  for (let i = 0; i < count; i++) {
    const name = `rownolegle-${i}.bin`;
    calls.push(app.evaluate(shell, `zavoShell.invoke("direct_download", {url: "${base}/many-${i}"})`, 120000));
    await app.answerFileDialog(path.join(saveDir, name));
    await waitFor(`the start of ${name}`, async () => (await transfers()).find((t) => t[1] === name && t[2] === "start"));
  }
  await waitFor("every download in flight", () => [...Array(count).keys()].every((i) => gates.has(`/many-${i}`)));
  const quick = await app.evaluate(shell, `zavoShell.invoke("device_action", {action: "args"})`);
  assert.equal(quick.ok, true, JSON.stringify(quick));
  for (let i = 0; i < count; i++) gates.get(`/many-${i}`)();
  for (const outcome of await Promise.all(calls)) assert.deepEqual(outcome, { done: true, ok: true, value: null });
  for (let i = 0; i < count; i++) assert.equal(fs.statSync(path.join(saveDir, `rownolegle-${i}.bin`)).size, 3 * 1024 * 1024);
});
