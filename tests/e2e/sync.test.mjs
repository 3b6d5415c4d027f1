// The sync file commands from the interface of the real program, with the
// folder picker answered the way a user would.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { startZavo, tempHome } from "./harness.mjs";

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

test("open in a chosen folder, write, and reopen what was written", async () => {
  const opened = app.evaluate(shell, `zavoShell.invoke("sync_open", {})`, 60000);
  await app.answerFileDialog(folder + "/", { location: true });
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
