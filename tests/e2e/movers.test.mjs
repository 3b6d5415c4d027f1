// Bookmark import, profile copies and the folder sync in the real program:
// another browser's profile found under the configuration folder, copies
// saved as downloads of the interface, the sync file written through the real
// folder picker by two installations that share one folder.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { screenshot, startZavo, tempHome, waitFor } from "./harness.mjs";

const shots = process.env.ZAVO_SHOTS || fs.mkdtempSync(path.join(os.tmpdir(), "zavo-movers-shots-"));
const phrase = "wspolna-fraza-synchronizacji";
const running = new Set();
after(async () => {
  for (const app of running) await app.stop();
});

// A home whose Downloads folder is configured, as on a desktop.
function machine() {
  const home = tempHome();
  const downloads = path.join(home, "downloads");
  fs.writeFileSync(path.join(home, "config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  return { home, downloads };
}

async function start(t, home) {
  const app = await startZavo({ home });
  running.add(app);
  const shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  const value = async (expression, timeout) => {
    const out = await app.evaluate(shell, expression, timeout);
    assert.equal(out.ok, true, `${expression}: ${JSON.stringify(out)}`);
    return out.value;
  };
  await waitFor("start-up", () => value(`!document.getElementById("intro") && queue.then(() => true)`));
  const stop = async () => {
    running.delete(app);
    await app.stop();
  };
  t.after(stop);
  return { app, shell, value, stop };
}

async function look(value, name) {
  await value(`new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))`);
  const file = path.join(shots, name);
  await screenshot(file);
  assert.ok(fs.statSync(file).size > 10000);
  return file;
}


const toastIs = (value, text) => waitFor(`the toast "${text}"`, () =>
  value(`!$("#message").hidden && $("#message").textContent === ${JSON.stringify(text)}`));

test("bookmarks come over from another browser's profile, are reviewed, imported and undone", async (t) => {
  const { home } = machine();
  const profile = path.join(home, "config", "chromium", "Default");
  fs.mkdirSync(profile, { recursive: true });
  fs.writeFileSync(path.join(profile, "Bookmarks"), JSON.stringify({
    roots: {
      bookmark_bar: { name: "Pasek zakładek", type: "folder", children: [
        { type: "url", name: "Uczelnia & plan", url: "https://plan.example/" },
        { type: "folder", name: "Projekty", children: [
          { type: "url", name: "Repozytorium", url: "https://code.example/repo" },
          { type: "url", name: "Lokalny", url: "file:///etc/passwd" },
        ] },
      ] },
      other: { name: "Inne zakładki", type: "folder", children: [{ type: "url", name: "", url: "https://news.example/" }] },
    },
  }));
  const { value, stop } = await start(t, home);
  await value(`$("#findProfiles").click(), true`);
  await waitFor("the source buttons", () => value(`$("#importStatus").textContent === "Wybierz profil źródłowy."`));
  const labels = await value(`[...document.querySelectorAll("#importSources button")].map((b) => b.textContent)`);
  assert.ok(labels.includes("Chromium · Default"), JSON.stringify(labels));
  await value(`[...document.querySelectorAll("#importSources button")].find((b) => b.textContent === "Chromium · Default").click(), true`);
  await waitFor("the review", () => value(`!$("#importReview").hidden`));
  assert.equal(await value(`$("#importStatus").textContent`), "Dostępne: 3 · pominięte: 1 · zaznaczone: 3");
  assert.deepEqual(await value(`[...document.querySelectorAll("#importRows .importRow")].map((r) => r.textContent)`), [
    "Uczelnia & planplan.example · Pasek zakładek",
    "Repozytoriumcode.example · Pasek zakładek / Projekty",
    "news.examplenews.example · Inne zakładki",
  ]);
  // The import block lives in the settings view; shown beside the page here so it can be seen.
  await value(`side("backup").then(() => { $("#backup").prepend($("#mover")); $("#importReview").scrollIntoView(); return true; })`);
  await look(value, "import-review.png");

  await value(`$("#importRun").click(), queue.then(() => true)`);
  assert.equal(await value(`$("#importStatus").textContent`), "Zaimportowano 3 stron do profilu Tavin.");
  assert.deepEqual(await value(`JSON.parse(store.marks).map((m) => [m.url, m.title, m.folder, m.group])`), [
    ["https://plan.example/", "Uczelnia & plan", "Pasek zakładek", "Uczelnia"],
    ["https://code.example/repo", "Repozytorium", "Pasek zakładek / Projekty", "Uczelnia"],
    ["https://news.example/", "news.example", "Inne zakładki", "Uczelnia"],
  ]);
  assert.equal(await value(`marks.length`), 3);
  await value(`$("#importUndo").click(), queue.then(() => true)`);
  assert.equal(await value(`$("#importStatus").textContent`), "Cofnięto import.");
  assert.deepEqual(await value(`[JSON.parse(store.marks), marks.length, $("#importUndo").hidden]`), [[], 0, true]);
  await stop();
});

test("two copies on one day give two files; one restores into a new profile; a truncated copy is refused", async (t) => {
  const { home, downloads } = machine();
  const { app, shell, value, stop } = await start(t, home);
  await value(`(marks = [{ url: "https://kopia.example/", title: "Kopia", group: "Praca" }], save(), store.theme = "Jasny", true)`);
  await value(`side("backup").then(() => true)`);
  await look(value, "backup-panel.png");
  const day = new Date().toISOString().slice(0, 10);
  for (let i = 0; i < 2; i++) {
    await value(`($("#backupPass").value = ${JSON.stringify(phrase)}, $("#backupSave").click(), queue.then(() => true))`, 60000);
    await waitFor(`copy ${i + 1}`, () => fs.readdirSync(downloads).filter((n) => n.endsWith(".zavo")).length === i + 1
      && fs.readdirSync(downloads).every((n) => !n.endsWith(".wkdownload")));
  }
  const names = fs.readdirSync(downloads).sort();
  assert.deepEqual(names, [`Zavo-${day} (1).zavo`, `Zavo-${day}.zavo`]);
  const [second, first] = names.map((n) => fs.readFileSync(path.join(downloads, n), "utf8"));
  assert.notEqual(first, second);
  assert.equal(await value(`$("#backupPass").value`), "");

  // Chosen in the real file dialog, as a user would.
  const choose = async (file) => {
    await value(`($("#backupFile").value = "", true)`);
    await app.click(shell, "#backupFile", { dx: 30 });
    await app.answerFileDialog(file, { location: true, chosen: () => value(`$("#backupFile").files.length === 1`) });
  };
  const truncated = path.join(home, "ucieta.zavo");
  fs.writeFileSync(truncated, first.slice(0, Math.floor(first.length / 2)));
  await choose(truncated);
  await value(`($("#backupPass").value = ${JSON.stringify(phrase)}, $("#backupLoad").click(), queue.then(() => true))`, 60000);
  await toastIs(value, "Error: Niepoprawna fraza lub uszkodzona kopia.");

  await choose(path.join(downloads, `Zavo-${day}.zavo`));
  const restored = value(`($("#backupPass").value = ${JSON.stringify(phrase)}, $("#backupLoad").click(), queue.then(() => true))`, 60000);
  assert.equal(await app.answerQuestion(shell, true), "Utworzyć nowy profil z kopii?");
  await restored;
  await toastIs(value, "Odtworzono profil. Wybierz go w menu konta.");
  assert.deepEqual(await value(`[profiles, owner.id, localStorage.getItem("zavo.1.theme"), JSON.parse(localStorage.getItem("zavo.1.marks"))[0].url]`),
    [[{ id: 0, name: "Tavin" }, { id: 1, name: "Tavin · kopia 1" }], 0, "Jasny", "https://kopia.example/"]);
  await stop();
});

test("two installations syncing through one folder with one phrase keep every bookmark of either", async (t) => {
  const shared = fs.mkdtempSync(path.join(os.tmpdir(), "zavo-chmura-"));
  const syncFile = path.join(shared, "Zavo-Bookmarks.sync");
  const sync = async ({ app, shell, value }, question) => {
    await value(`($("#backupPass").value = ${JSON.stringify(phrase)}, true)`);
    const done = value(`($("#syncShare").click(), queue.then(() => true))`, 120000);
    await app.answerFileDialog(shared + "/", { location: true, chosen: () => value(`$("#question").open`) });
    const asked = await app.answerQuestion(shell, true);
    if (question) assert.equal(asked, question);
    await done;
    await toastIs(value, "Scalono zakładki");
  };
  const one = machine();
  const two = machine();

  let side = await start(t, one.home);
  await side.value(`(marks = [{ url: "https://a.example/", title: "A z pierwszego", group: "Uczelnia" },
    { url: "https://both.example/", title: "Wspólna 1", group: "Praca" }], save(), true)`);
  await sync(side);
  const written = fs.readFileSync(syncFile, "utf8");
  assert.match(written, /^\{"v":1,"salt":\[/);
  assert.doesNotMatch(written, /a\.example/);
  await side.stop();

  side = await start(t, two.home);
  await side.value(`(marks = [{ url: "https://b.example/", title: "B z drugiego", group: "Gaming" },
    { url: "https://both.example/", title: "Wspólna 2", group: "Praca" }], save(), true)`);
  await sync(side);
  assert.deepEqual(await side.value(`marks.map((m) => [m.url, m.title])`), [
    ["https://b.example/", "B z drugiego"], ["https://both.example/", "Wspólna 2"], ["https://a.example/", "A z pierwszego"]]);
  assert.notEqual(fs.readFileSync(syncFile, "utf8"), written);
  await side.stop();

  side = await start(t, one.home);
  await sync(side, "Zapisać 3 zakładek w profilu i w zaszyfrowanym pliku Zavo-Bookmarks.sync?");
  assert.deepEqual(await side.value(`marks.map((m) => [m.url, m.title])`), [
    ["https://a.example/", "A z pierwszego"], ["https://both.example/", "Wspólna 1"], ["https://b.example/", "B z drugiego"]]);
  assert.deepEqual(fs.readdirSync(shared), ["Zavo-Bookmarks.sync"]);
  await side.stop();
});

test("a large wallpaper is stored scaled, as a picture type the page accepts, and shown", async (t) => {
  const { home } = machine();
  const { value, stop } = await start(t, home);
  const seen = await value(`(async () => {
    const canvas = document.createElement("canvas");
    canvas.width = 4000;
    canvas.height = 3000;
    const context = canvas.getContext("2d");
    context.fillStyle = "#2a4d7f";
    context.fillRect(0, 0, 4000, 3000);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
    const files = new DataTransfer();
    files.items.add(new File([blob], "tapeta.png", { type: "image/png" }));
    $("#photo").files = files.files;
    store.adaptive = "1";
    $("#photo").dispatchEvent(new Event("change"));
    await queue;
    const picture = new Image();
    picture.src = store.wallpaper;
    await picture.decode();
    return [store.wallpaper.slice(0, 23), picture.naturalWidth, picture.naturalHeight, store.wallpaper.length < 1e6,
      document.body.classList.contains("photo"), store.accent];
  })()`, 60000);
  assert.equal(seen[1], 1600);
  assert.equal(seen[2], 1200);
  assert.ok(["data:image/webp;base64,", "data:image/jpeg;base64,"].includes(seen[0]), seen[0]);
  assert.deepEqual(seen.slice(3), [true, true, "#2a4d7f"]);
  await look(value, "wallpaper.png");
  await stop();
});
