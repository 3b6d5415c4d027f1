// The vault panel and the window lock in the real program. The consent
// prompt asks for the user's login password through PAM, which no test can
// answer: the first run cancels the real prompt; the later ones stand in
// for hello_key inside the page and drive everything else for real (Web
// Crypto, storage, the file dialog, the X clipboard, page views, pop-outs).

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { screenshot, startZavo, waitFor, windowTitles } from "./harness.mjs";

const message = "Zavo — odblokuj lokalny menedżer haseł";
const notConfirmed = "Nie potwierdzono tożsamości. Sprawdź ustawienia logowania Windows Hello.";
const shots = process.env.ZAVO_E2E_SHOTS;
const key = Buffer.from(Array.from({ length: 32 }, (_, i) => i + 100)).toString("base64");

let app;
let shell;
let server;
let site;

const xclip = () => spawnSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8" });

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><title>Strona ${req.url}</title><body style="background:#2a6">Strona testowa</body>`);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  site = `http://127.0.0.1:${server.address().port}`;
  app = await startZavo();
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  await waitFor("start-up", async () => (await app.evaluate(shell, "Boolean(current && $('#vaultInfo').textContent)")).value);
});

after(async () => {
  await app?.stop();
  server?.close();
});

const value = async (expression) => {
  const out = await app.evaluate(shell, expression);
  assert.equal(out.ok, true, `${expression}: ${out.error}`);
  return out.value;
};
// A click the engine counts as the user's (file choosers and the clipboard
// need one).
const press = (selector) => app.send(shell, "Runtime.evaluate", {
  expression: `document.querySelector(${JSON.stringify(selector)}).click()`, emulateUserGesture: true });
const feedback = () => value("$('#feedback').textContent");

// Stands in for the consent: the page's own invoke answers hello_key.
const standIn = () => value(`(() => {
  if (!window.__realInvoke) window.__realInvoke = invoke;
  invoke = (name, args) => name === "hello_key"
    ? Promise.resolve([args.wrapped || "e2e-zapieczętowany", ${JSON.stringify(key)}])
    : window.__realInvoke(name, args);
  return true;
})()`);

test("the unlock shows the real prompt; cancelling it leaves the vault locked and nothing stored", async () => {
  await value("run(() => side('vault')).then(() => true)");
  assert.equal(await value("$('#unlockVault').textContent"), "Utwórz z Windows Hello");
  await value("(window.__blurs = 0, window.addEventListener('blur', () => { window.__blurs += 1; }), true)");
  await press("#unlockVault");
  await waitFor("the consent prompt", async () => (await windowTitles()).includes(message));
  // The prompt's window blurs the page; the unlock waiting for it goes on.
  await waitFor("the page's blur", () => value("window.__blurs > 0"));
  assert.equal(await value("enabled('lockBlur') && unlocking === revision && unlocking > 0"), true);
  assert.equal(await feedback(), "Otwieranie…");
  if (shots) await screenshot(path.join(shots, "vault-prompt.png"));
  // The prompt takes the focus; Escape goes to the focused window, never
  // with --window (the prompt would lose the key's release).
  const id = spawnSync("xdotool", ["search", "--name", message], { encoding: "utf8" }).stdout.trim().split("\n")[0];
  spawnSync("xdotool", ["windowfocus", "--sync", id]);
  spawnSync("xdotool", ["key", "Escape"]);
  await waitFor("the refusal", async () => (await feedback()) === notConfirmed);
  assert.equal(await value("store.safe"), null);
  assert.equal(await value("safe"), null);
  assert.equal(await value("$('#opened').hidden"), true);
});

test("with the consent stood in: create, add, generate, a 5,000-row CSV, copy and clear", async () => {
  await standIn();
  await value("run(() => ($('aside').hidden || panel.dataset.name !== 'vault') && side('vault')).then(() => true)");
  await press("#unlockVault");
  await waitFor("the open vault", () => value("safe !== null"));
  assert.equal(JSON.parse(await value("store.safe")).v, 2);

  await value(`(() => { $('#site').value = 'example.org/login'; $('#login').value = ' ala '; $('#generate').click(); return true; })()`);
  assert.equal((await value("$('#secret').value")).length, 24);
  await press("#put");
  await waitFor("the saved row", async () => (await feedback()) === "Zapisano w sejfie.");
  assert.deepEqual(await value("safe.rows.map((r) => r.site + ' ' + r.login)"), ["https://example.org ala"]);

  // Delete asks first, and the answer leaves the vault open.
  await value(`(() => { $('#site').value = 'usun.example'; $('#login').value = 'zbędny'; $('#secret').value = 'x'; return true; })()`);
  await press("#put");
  await waitFor("the second row", () => value("safe.rows.length === 2"));
  await value("(document.querySelector('#vaultRows .vaultRow button:nth-child(3)').click(), true)");
  assert.equal(await app.answerQuestion(shell, true), "Usunąć ten wpis?");
  await waitFor("the row gone", () => value("queue.then(() => safe !== null && safe.rows.length === 1)"));
  assert.deepEqual(await value("safe.rows.map((r) => r.login)"), ["ala"]);

  // A CSV export chosen in the real file dialog, read after a new consent.
  const csv = path.join(app.home, "hasla.csv");
  const lines = ["name,url,username,password"];
  for (let i = 0; i < 5000; i++) lines.push(`S${i},https://s${i}.example/login,user${i},"p,${i}"`);
  fs.writeFileSync(csv, lines.join("\r\n") + "\r\n");
  await press("#csvImport");
  assert.equal(await value("safe"), null, "the import locks first");
  await app.answerFileDialog(csv);
  await waitFor("the chosen file", async () => (await value("$('#unlockVault').textContent")) === "Windows Hello → sprawdź CSV");
  await standIn();
  await press("#unlockVault");
  await waitFor("the summary", async () => (await value("$('#csvSummary').textContent")) !== "");
  assert.equal(await value("$('#csvSummary').textContent"), "Nowe wpisy: 5000 · duplikaty: 0 · konflikty: 0 · nieprawidłowe: 0");
  await press("#csvSave");
  await waitFor("the import saved", async () => /^Dodano wpisów: 5000\./.test(await feedback()));
  assert.equal(await value("$('#vaultStats').textContent"), "Wpisy: 5001 · z powtórzonym hasłem: 0");
  assert.equal(await value("document.querySelectorAll('#vaultRows .vaultRow').length"), 40);
  assert.equal(await value("safe.rows.at(-1).password"), "p,4999");
  assert.equal(await value("$('aside').hidden"), false);
  if (shots) await screenshot(path.join(shots, "vault-open.png"));

  // Copy: the X clipboard holds the password until clear_clip empties it.
  const password = await value("safe.rows[0].password");
  await press("#vaultRows .vaultRow button:nth-child(2)");
  await waitFor("the password on the clipboard", () => xclip().stdout === password);
  assert.equal(await feedback(), "Hasło w schowku. Próba wyczyszczenia za 30 s, jeśli zawartość się nie zmieni.");
  await waitFor("the clipboard cleared", () => xclip().stdout === "", 45000, 250);

  // A reload within the 30 s still clears it, natively.
  await press("#vaultRows .vaultRow button:nth-child(2)");
  await waitFor("the password on the clipboard again", () => xclip().stdout === password);
  const reloaded = Date.now();
  await app.send(shell, "Runtime.evaluate", { expression: "location.reload()" });
  await waitFor("the clipboard cleared by the reload", () => xclip().stdout === "", 45000, 100);
  assert.ok(Date.now() - reloaded < 20000, "cleared by the reload, not by a timer");
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  await waitFor("start-up again", async () => (await app.evaluate(shell, "Boolean(current && $('#vaultInfo').textContent)")).value);
  assert.equal(await value("$('#unlockVault').textContent"), "Odblokuj przez Windows Hello");
});

test("the window lock hides the page view and the pop-out until a confirmed unlock", async () => {
  await value(`run(() => visit(${JSON.stringify(site + "/karta")})).then(() => true)`);
  const page = await app.target(/\/karta$/);
  const visible = async (target) => (await app.evaluate(target, "document.visibilityState")).value;
  await waitFor("the page shown", async () => (await visible(page)) === "visible");
  const opened = await value("invoke('popout', { id: current.id, profile: owner.id }).then(() => true)");
  assert.equal(opened, true);
  const popout = await waitFor("the pop-out's view", async () => {
    const all = (await app.targets()).filter((x) => /\/karta$/.test(x.url));
    for (const t of all) if (t.socket !== page.socket) return t;
    return null;
  });
  await waitFor("the pop-out shown", async () => (await visible(popout)) === "visible");

  await press("#lockApp");
  await waitFor("the lock", () => value("lockedUI && $('#appLock').open"));
  await waitFor("the page view hidden", async () => (await visible(page)) === "hidden");
  await waitFor("the pop-out hidden", async () => (await visible(popout)) === "hidden");
  spawnSync("xdotool", ["key", "Escape"]);
  assert.equal(await value("$('#appLock').open"), true);
  if (shots) await screenshot(path.join(shots, "window-locked.png"));

  // Only a confirmed identity opens it (here the stand-in answers).
  await standIn();
  await press("#unlockApp");
  await waitFor("the unlock", async () => !(await value("lockedUI || $('#appLock').open")));
  await waitFor("the page shown again", async () => (await visible(page)) === "visible");
  await waitFor("the pop-out shown again", async () => (await visible(popout)) === "visible");

  // With the page shown, a vault question moves it aside, and the answer is
  // acted on before it comes back. The pop-out goes first: without a window
  // manager it sits over the interface window and would take the key.
  await value("native('extras_hide').then(() => true)");
  await waitFor("the pop-out hidden again", async () => (await visible(popout)) === "hidden");
  const main = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Zavo$"], { encoding: "utf8" }).stdout.trim().split("\n")[0];
  spawnSync("xdotool", ["windowfocus", "--sync", main]);
  await value("run(() => ($('aside').hidden || panel.dataset.name !== 'vault') && side('vault')).then(() => true)");
  await press("#unlockVault");
  await waitFor("the open vault", () => value("safe !== null"));
  const before = await value("safe.rows.length");
  await value("(document.querySelector('#vaultRows .vaultRow button:nth-child(3)').click(), true)");
  await waitFor("the question", () => value("$('#question').open"));
  assert.equal(await visible(page), "hidden");
  if (shots) await screenshot(path.join(shots, "vault-question.png"));
  await app.answerQuestion(shell, true);
  await waitFor("the page back", async () => (await visible(page)) === "visible");
  const left = await value("SystemVault.open(store.safe, '').then((v) => v.rows.length)");
  assert.equal(left, before - 1);
});
