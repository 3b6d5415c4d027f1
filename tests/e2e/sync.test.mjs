// The sync file commands from the interface of the real program, with the
// folder picker answered the way a user would.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { startZavo, tempHome, waitFor } from "./harness.mjs";

let app;
let shell;
const home = tempHome();
const folder = path.join(home, "chmura");

before(async () => {
  fs.mkdirSync(folder);
  app = await startZavo({ home });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
});
after(async () => app?.stop());

function xdotool(...args) {
  return spawnSync("xdotool", args, { encoding: "utf8" });
}

async function pickFolder(dir) {
  const id = await waitFor("the folder picker", () => {
    const out = xdotool("search", "--onlyvisible", "--pid", String(app.child.pid), "--class", "zavo").stdout.trim();
    const ids = out.split("\n").filter(Boolean);
    return ids.length >= 2 ? ids[ids.length - 1] : null;
  });
  xdotool("windowfocus", "--sync", id);
  xdotool("key", "--window", id, "ctrl+l");
  xdotool("type", "--window", id, "--delay", "5", dir + "/");
  xdotool("key", "--window", id, "Return");
}

test("open in a chosen folder, write, and reopen what was written", async () => {
  const opened = app.evaluate(shell, `zavoShell.invoke("sync_open", {})`, 60000);
  await pickFolder(folder);
  const first = await opened;
  assert.equal(first.ok, true, JSON.stringify(first));
  const [token, content] = first.value;
  assert.equal(content, "");
  const wrote = await app.evaluate(shell, `zavoShell.invoke("sync_write", {token: ${JSON.stringify(token)}, content: "{\\"v\\":1}"})`);
  assert.deepEqual(wrote, { done: true, ok: true, value: null });
  assert.equal(fs.readFileSync(path.join(folder, "Zavo-Bookmarks.sync"), "utf8"), '{"v":1}');
  assert.deepEqual(fs.readdirSync(folder), ["Zavo-Bookmarks.sync"]);
  const again = await app.evaluate(shell, `zavoShell.invoke("sync_write", {token: ${JSON.stringify(token)}, content: "x"})`);
  assert.equal(again.ok, false);
});
