import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { screenshot, startZavo, waitFor, windowTitles } from "./harness.mjs";

// The consent prompt asks for the user's login password through PAM; no test
// can answer it unattended, so these runs stop at the prompt. The key work
// behind it is covered against a real keyring by zavo_vault_keyring_test.

const message = "Zavo — odblokuj lokalny menedżer haseł";
let app;
let shell;

before(async () => {
  app = await startZavo();
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
});
after(async () => app?.stop());

test("an oversized wrapped key is refused before any prompt", async () => {
  const out = await app.evaluate(shell, `zavoShell.invoke("hello_key", {profile: 1, wrapped: "A".repeat(16385)})`);
  assert.deepEqual(out, { done: true, ok: false, error: "Brak dostępu" });
  assert.ok(!(await windowTitles()).includes(message));
});

test("the prompt waits over the interface window without blocking it", async () => {
  await app.evaluate(shell, `(window.__hello = zavoShell.invoke("hello_key", {profile: 1, wrapped: ""})
    .then((v) => ({ ok: true, v }), (e) => ({ ok: false, e })), true)`);
  await waitFor("the consent prompt", async () => (await windowTitles()).includes(message));
  if (process.env.ZAVO_E2E_SHOTS) await screenshot(`${process.env.ZAVO_E2E_SHOTS}/consent-prompt.png`);
  // The interface (and the ui thread under it) keeps answering meanwhile.
  const alive = await app.evaluate(shell, `zavoShell.invoke("clear_clip", {sequence: 0})`);
  assert.deepEqual(alive, { done: true, ok: true, value: null });
  const pending = await app.evaluate(shell, `Promise.race([window.__hello, Promise.resolve("pending")])`);
  assert.equal(pending.value, "pending");
});
