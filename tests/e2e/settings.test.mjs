// A first start in the real program: the wizard walked through, the settings
// view opened with every block filled and closed again, the control centre
// with the program's own process tree, and the battery check.
//
// Screenshots go to ZAVO_SHOTS (a folder) when it is set.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { screenshot, startZavo, waitFor } from "./harness.mjs";

let app;
let shell;

before(async () => {
  app = await startZavo({ firstRun: true });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
});
after(() => app?.stop());

async function js(expression) {
  const outcome = await app.evaluate(shell, expression);
  if (!outcome.ok) throw new Error(`${expression}: ${outcome.error}`);
  return outcome.value;
}

async function shot(name) {
  if (!process.env.ZAVO_SHOTS) return;
  await screenshot(path.join(process.env.ZAVO_SHOTS, name));
}

test("a new profile walks through the nine steps of the wizard", async () => {
  await js("queue");
  await waitFor("the wizard", () => js("document.getElementById('wizard').open"));
  assert.deepEqual(await js("[$('#counter').textContent, $('#backStep').disabled, $('#forwardStep').textContent]"),
    ["KROK 01   /   09", true, "Dalej →"]);
  await js("(() => { const n = $('#nickname'); n.value = 'Ola'; n.dispatchEvent(new Event('input')); })()");
  assert.equal(await js("$('#greeting').textContent"), "Witaj, Ola!");
  await shot("wizard-1.png");

  const counters = [];
  for (let n = 1; n <= 8; n += 1) {
    await js("(() => { $('#forwardStep').click(); return queue.then(() => null); })()");
    counters.push(await js("$('#counter').textContent"));
    if (n === 2) await shot("wizard-3.png");
    if (n === 7) await shot("wizard-8.png");
  }
  assert.deepEqual(counters, [2, 3, 4, 5, 6, 7, 8, 9].map((n) => `KROK 0${n}   /   09`));
  const summary = await js("[...document.querySelectorAll('.summary p')].map((p) => p.textContent)");
  assert.deepEqual(summary, ["ProfilOla", "WyszukiwanieGoogle", "MotywCiemny · Grafit", "HistoriaWyłączona",
    "Usypianie kart15 min", "Pomodoro25 / 5 min", "SejfDo skonfigurowania"]);
  assert.equal(await js("$('#forwardStep').textContent"), "Otwórz Zavo →");
  await shot("wizard-9.png");

  await js("(() => { $('#forwardStep').click(); return queue.then(() => null); })()");
  await waitFor("the wizard to close", async () => !(await js("$('#wizard').open")));
  assert.deepEqual(await js("[localStorage.getItem('ready'), owner.name, document.activeElement.id, $('#vault').hidden," +
    " $('#vault').parentElement.tagName, $('#look').closest('.block').dataset.title]"),
  ["2", "Ola", "search", true, "ASIDE", "Wygląd"]);
});

test("the settings view opens at \"Wszystkie\" with every block filled, and closes", async () => {
  await js("(() => { document.querySelector('header [data-panel=settings]').click(); return queue.then(() => null); })()");
  await waitFor("the settings view", () => js("preferenceOpen"));
  await js("(() => { prefButtons[0][1].click(); })()");
  const filled = await js(`(() => {
    const slots = [...document.querySelectorAll('#settings [data-pref-source]')];
    return [slots.length, slots.filter((slot) => slot.querySelector('#' + slot.dataset.prefSource)).length,
      prefBlocks().filter((block) => !block.hidden).length, $('#stageTitle').textContent,
      $('#stage').classList.contains('settings-stage')];
  })()`);
  assert.deepEqual(filled, [13, 13, 15, "Ustawienia", true]);
  await waitFor("the resource figures", () => js("$('#meters').textContent.includes('MB RAM')"));
  await shot("settings.png");

  await js("(() => { prefButtons.find(([name]) => name === 'Wydajność')[1].click(); return queue.then(() => null); })()");
  assert.deepEqual(await js("prefBlocks().filter((b) => !b.hidden).map((b) => b.dataset.title)"), ["Wydajność"]);
  await shot("settings-performance.png");

  await js("(() => { const box = $('#settingsSearch'); box.value = 'HASŁA'; box.dispatchEvent(new Event('input')); })()");
  const found = await js("prefBlocks().filter((b) => !b.hidden).map((b) => b.dataset.title)");
  assert.ok(found.includes("Hasła") && found.includes("Import danych"), found.join());

  await js("(() => { $('#stageClose').click(); return queue.then(() => null); })()");
  await waitFor("the view to close", async () => !(await js("preferenceOpen")));
  assert.deepEqual(await js("[$('#stage').hidden, $('#settings').parentElement.tagName, $('#appEditor').parentElement.id," +
    " $('#checkUpdate').closest('section').id, $('#controlCenter').hidden, $('#settingsSearch').value]"),
  [true, "ASIDE", "dashboard", "dashboard", true, ""]);
});

test("the control centre lists the program's own process, and the battery check reads the machine", async () => {
  await js("(() => { side('controlCenter'); return queue.then(() => null); })()");
  const pid = app.child.pid;
  const rows = await waitFor("the process rows", async () => {
    const texts = await js("[...document.querySelectorAll('#processRows p')].map((p) => p.textContent)");
    return texts.length ? texts : null;
  });
  assert.ok(rows.some((row) => row.includes(`(${pid}) · `)), rows.join("\n"));
  assert.ok(rows.every((row) => /^.+ \(\d+\) · \d+ MB · (\d+\.\d|—)%$/.test(row)), rows.join("\n"));
  assert.match(await js("$('#meters').textContent"), /^\d+ MB RAM · (pomiar CPU…|\d+\.\d% CPU) · wolne \d+ MB · sieć komputera \d+ KB\/s$/);
  await js("run(() => meter())");
  assert.match(await js("$('#meters').textContent"), /^\d+ MB RAM · \d+\.\d% CPU · /);
  await shot("control-centre.png");

  const [mains, percent] = await js("invoke('power')");
  await js("run(() => energy())");
  const title = percent <= 100 ? `Bateria ${percent}%` : "Brak danych baterii";
  assert.deepEqual(await js("[$('#release').title, ecoBattery]"), [title, mains === 0]);
});
