// The settings view: menu, search, opening into the stage and moving every
// borrowed section back when it closes.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, until } from './harness.mjs';
import { prepare, stageShown } from './settings_fixture.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

const sample = { cpu: 1, free: 2048, list: [[1, 'zavo', 40, 0.5]], mb: 40, rate: 0 };

async function open(options = {}) {
  const s = await h.open({
    answer: (name) => (name === 'resources' ? sample : name === 'power' ? [1, 255] : undefined),
    // A profile that has been through the first-run wizard.
    storage: { ready: '2' },
    ...options,
  });
  await prepare(s.page);
  return s;
}

// Opens the view through the queue, as the buttons and the palette do.
function openAt(page, category) {
  return page.evaluate((c) => run(() => fullSettings(c)), category);
}

function shownTitles(page) {
  return page.evaluate(() => prefBlocks().filter((b) => !b.hidden).map((b) => b.dataset.title));
}

const documentOrder = ['Ogólne', 'Wygląd', 'Interfejs i karty', 'Skróty', 'Import danych', 'Strona startowa',
  'Wydajność', 'Nauka i skupienie', 'Prywatność i ochrona', 'Rozszerzenia', 'Hasła', 'Profile', 'Pobieranie',
  'Kopie i synchronizacja', 'System i aktualizacje'];

describe('menu and blocks', () => {
  test('the menu follows its fixed order with "Wszystkie" first; icons are hidden from assistive technology', async () => {
    const s = await open();
    const menu = await s.page.evaluate(() => [...document.querySelectorAll('#settingsMenu button')].map((b) =>
      [b.children[0].className, b.children[0].textContent, b.children[0].getAttribute('aria-hidden'), b.children[1].textContent]));
    assert.deepEqual(menu.map((m) => m[3]), ['Wszystkie', 'Ogólne', 'Profile', 'Hasła', 'Wygląd', 'Interfejs i karty',
      'Strona startowa', 'Wydajność', 'Prywatność i ochrona', 'Rozszerzenia', 'Import danych', 'Kopie i synchronizacja',
      'Pobieranie', 'Nauka i skupienie', 'Skróty', 'System i aktualizacje']);
    assert.deepEqual(menu.map((m) => m[1]).join(''), '☷⌂◎⌑◐▤⌂◴◇⊞⇥↻↓◷⌘⚙');
    assert.ok(menu.every((m) => m[0] === 'prefIcon' && m[2] === 'true'));
    assert.deepEqual(await s.page.evaluate(() => prefBlocks().map((b) => b.dataset.title)), documentOrder);

    // A block without an icon shows "·"; a name without a block gets no button.
    const rebuilt = await s.page.evaluate(() => {
      document.querySelector('.block[data-title="Rozszerzenia"]').remove();
      delete document.querySelector('.block[data-title="Pobieranie"]').dataset.icon;
      setupSettings();
      return prefButtons.map(([name, b]) => name + b.children[0].textContent);
    });
    assert.ok(!rebuilt.some((entry) => entry.startsWith('Rozszerzenia')));
    assert.ok(rebuilt.includes('Pobieranie·'));
    await s.close();
  });

  test('every block carries its icon, search words and slots, and the list of default shortcuts', async () => {
    const s = await open();
    const blocks = await s.page.evaluate(() => prefBlocks().map((b) => [b.dataset.title, b.dataset.icon,
      b.dataset.terms ?? null, [...b.querySelectorAll('[data-pref-source]')].map((slot) => slot.dataset.prefSource)]));
    assert.deepEqual(blocks, [
      ['Ogólne', '⌂', 'wyszukiwarka google uruchomienie start skróty domyślna przeglądarka system Windows',
        ['engineContainer', 'defaultApps', 'redo']],
      ['Wygląd', '◐', 'motyw kolor dark mode liquid glass tapeta animacje', []],
      ['Interfejs i karty', '▤', 'pionowe karty poziome paski kompakt zakładki miniatury zen', ['appEditor']],
      ['Skróty', '⌘', 'klawiatura gesty F11 Escape Esc zen PiP obraz w obrazie', ['shortcutDetails']],
      ['Import danych', '⇥', 'import migracja chrome opera gx firefox edge hasła csv zakładki', []],
      ['Strona startowa', '⌂', null, []],
      ['Wydajność', '◴', 'ram procesor cpu bateria energia hibernacja uśpienie gpu gaming', ['controlCenter']],
      ['Nauka i skupienie', '◷', 'student uczelnia pomodoro blokada rozpraszaczy', ['study']],
      ['Prywatność i ochrona', '◇',
        'prywatność adblock śledzenie cookies https uprawnienia kamera mikrofon blokada witryn historia', ['defense']],
      ['Rozszerzenia', '⊞', 'chrome dodatki adblock youtube', []],
      ['Hasła', '⌑', 'windows hello pin sejf loginy hasła csv import generator', ['vault']],
      ['Profile', '◎', 'konto użytkownik profil', ['account']],
      ['Pobieranie', '↓', null, ['files']],
      ['Kopie i synchronizacja', '↻', 'backup synchronizuj eksport import kopia', ['backup']],
      ['System i aktualizacje', '⚙', null, ['checkUpdate']],
    ]);
    const owned = await s.page.evaluate(() => ['look', 'palette', 'restoreLook', 'layoutOptions', 'clockStyle', 'city',
      'weatherGet', 'photo', 'wallpaperClear', 'shine', 'avatar', 'keyMap', 'mover', 'passJump', 'engine',
      'shortcuts', 'memory', 'resume', 'delay', 'keep', 'gpu', 'focusPrefs', 'work', 'pause', 'sound', 'priv', 'privacy',
      'timeout', 'addonState'].map((id) => [id, document.getElementById(id)?.closest('.block')?.dataset.title ?? null]));
    assert.ok(owned.every(([, title]) => title), JSON.stringify(owned.filter(([, t]) => !t)));
    assert.equal(await s.page.evaluate(() => $('#avatar').maxLength), 3);
    // Page views load no extensions here: the hint says so instead of telling how to manage a folder of them.
    const hint = await s.page.textContent('.block[data-title="Rozszerzenia"] .note');
    assert.match(hint, /nie wczytują rozszerzeń/);
    assert.doesNotMatch(hint, /skopiuj|folderu Extensions/);
    const details = await s.page.evaluate(() => [...document.getElementById('shortcutDetails').childNodes]
      .filter((n) => n.nodeType === 3).map((n) => n.textContent));
    assert.equal(details.length, 14);
    assert.equal(details[0], 'Ctrl+Space · Spotlight');
    assert.equal(details[13], 'Pomodoro · kliknij, aby wstrzymać lub wznowić. Prawy przycisk resetuje cykl.');
    await s.close();
  });
});

describe('opening and categories', () => {
  test('"Hasła" holds the vault; "Wygląd" then hides that block and locks the vault', async () => {
    const s = await open();
    await openAt(s.page, 'Hasła');
    const seen = await s.page.evaluate(() => [stageOpen, $('#stageTitle').textContent,
      $('#stage').classList.contains('settings-stage'), preferenceOpen, $('#vault').closest('.block').dataset.title,
      $('#vault').hidden, $('#settings').parentElement.id]);
    assert.deepEqual(seen, [true, 'Ustawienia', true, true, 'Hasła', false, 'stageBody']);
    assert.deepEqual(await shownTitles(s.page), ['Hasła']);
    const locks = await s.page.evaluate(() => __calls.lockVault);
    await s.page.click('#settingsMenu button:has-text("Wygląd")');
    assert.deepEqual(await shownTitles(s.page), ['Wygląd']);
    assert.equal(await s.page.evaluate(() => __calls.lockVault), locks + 1);
    const current = await s.page.evaluate(() => prefButtons.filter(([, b]) => b.getAttribute('aria-current') === 'page').map(([n]) => n));
    assert.deepEqual(current, ['Wygląd']);
    await s.close();
  });

  test('"Wszystkie" lists every block in document order, with the engine under "Ogólne"', async () => {
    const s = await open();
    await openAt(s.page, 'Wszystkie');
    assert.deepEqual(await shownTitles(s.page), documentOrder);
    assert.equal(await s.page.evaluate(() => $('#engine').closest('.block').dataset.title), 'Ogólne');
    assert.equal(await s.page.evaluate(() => $('#redo').closest('.block').dataset.title), 'Ogólne');
    assert.equal(await s.page.evaluate(() => $('#shortcuts').closest('.block').dataset.title), 'Strona startowa');
    await s.close();
  });

  test('"Wydajność" and "Wszystkie" queue one sample each; "Ogólne" and a search none', async () => {
    const s = await open();
    const count = () => s.page.evaluate(() => queue.then(() => __calls.meter));
    await openAt(s.page, 'Ogólne');
    assert.equal(await count(), 0);
    await s.page.click('#settingsMenu button:has-text("Wydajność")');
    assert.equal(await count(), 1);
    assert.match(await s.page.textContent('#meters'), /^40 MB RAM · pomiar CPU…/);
    await s.page.fill('#settingsSearch', 'ram');
    assert.equal(await count(), 1);
    await s.page.click('#settingsMenu button:has-text("Wszystkie")');
    assert.equal(await count(), 2);
    await s.close();
  });

  test('a queued opening that is handed a result opens "Ogólne"; calling it again switches the open view', async () => {
    const s = await open();
    await s.page.evaluate(() => { run(() => 42); return run(fullSettings); });
    assert.deepEqual(await shownTitles(s.page), ['Ogólne']);
    await s.page.evaluate(() => run(() => fullSettings('Profile')));
    assert.deepEqual(await shownTitles(s.page), ['Profile']);
    assert.equal(await s.page.evaluate(() => $('#nickname').closest('.block')?.dataset.title), 'Profile');
    await s.close();
  });

  test('the palette entry "Ustawienia" opens "Ogólne"', async (t) => {
    const s = await open();
    const found = await s.page.evaluate(() => typeof actions !== 'undefined' && Array.isArray(actions) && actions.some(([label]) => label === 'Ustawienia'));
    if (!found) {
      t.skip('no command palette in this tree');
      await s.close();
      return;
    }
    await s.page.evaluate(() => run(actions.find(([label]) => label === 'Ustawienia')[1]));
    assert.deepEqual(await shownTitles(s.page), ['Ogólne']);
    await s.close();
  });

  test('opening while the window is locked or the wizard is open does nothing', async () => {
    const s = await open();
    await s.page.evaluate(() => { lockedUI = true; return run(() => fullSettings('Hasła')); });
    assert.equal(await stageShown(s.page), false);
    await s.page.evaluate(() => { lockedUI = false; $('#wizard').showModal(); return run(() => fullSettings('Hasła')); });
    assert.equal(await stageShown(s.page), false);
    assert.equal(await s.page.evaluate(() => preferenceOpen), false);
    await s.close();
  });
});

describe('look', () => {
  test('stage, navigation, selected entry and blocks keep their sizes; the navigation narrows at 850 px', async () => {
    const s = await open();
    await openAt(s.page, 'Hasła');
    const measure = () => s.page.evaluate(() => {
      const stage = getComputedStyle($('#stage'));
      const nav = document.querySelector('.prefNav').getBoundingClientRect();
      const selected = prefButtons.find(([name]) => name === 'Hasła')[1];
      const block = getComputedStyle(document.querySelector('.block[data-title="Hasła"]'));
      return [stage.top, stage.left, stage.right, stage.borderTopLeftRadius, Math.round(nav.width),
        getComputedStyle(selected).boxShadow.includes('3px 0px 0px'), block.maxWidth,
        getComputedStyle($('#settingsContent')).overflowY];
    });
    assert.deepEqual(await measure(), ['58px', '10px', '10px', '22px', 230, true, '820px', 'auto']);
    await s.page.setViewportSize({ width: 850, height: 700 });
    assert.equal((await measure())[4], 185);
    await s.close();
  });
});

describe('search', () => {
  test('"hasla", "HASŁA" and "Hasła" show the same blocks and no current entry; "zzzz" shows none', async () => {
    const s = await open();
    await openAt(s.page, 'Ogólne');
    const results = [];
    for (const query of ['hasla', 'HASŁA', 'Hasła', '  hasła   csv ']) {
      await s.page.fill('#settingsSearch', query);
      results.push([await shownTitles(s.page), await s.page.textContent('#settingsResults'),
        await s.page.evaluate(() => prefButtons.every(([, b]) => b.getAttribute('aria-current') === 'false'))]);
    }
    const [first] = results;
    assert.ok(first[0].includes('Hasła') && first[0].includes('Import danych'));
    assert.equal(first[1], `Pasujące kategorie: ${first[0].length}`);
    assert.ok(first[2]);
    assert.deepEqual(results[1], first);
    assert.deepEqual(results[2], first);
    assert.ok(results[3][0].includes('Import danych'));

    await s.page.fill('#settingsSearch', 'zzzz');
    assert.deepEqual(await shownTitles(s.page), []);
    assert.equal(await s.page.textContent('#settingsResults'),
      'Brak wyników. Spróbuj np. „hasła”, „RAM”, „Google” lub „motyw”.');
    assert.equal(await s.page.isVisible('#settingsResults'), true);
    await s.close();
  });

  test('the search finds moved-in content, option labels and control hints', async () => {
    const s = await open();
    await openAt(s.page, 'Ogólne');
    const cases = [
      ['DuckDuckGo', ['Ogólne']],             // an option of the engine select, moved into "Ogólne"
      ['Sprawdź aktualizacje', ['System i aktualizacje']],
      ['Własny kolor akcentu', ['Wygląd']],   // an accessible label
      ['co najmniej 14 znaków', ['Hasła', 'Kopie i synchronizacja']], // a placeholder (the backup's, and the vault's copy with passwords)
      ['zrodlo', ['Import danych']], // "źródło" of the import panel, without its accents
    ];
    for (const [query, expected] of cases) {
      await s.page.fill('#settingsSearch', query);
      assert.deepEqual(await shownTitles(s.page), expected, query);
    }
    const normal = await s.page.evaluate(() => [prefNormalize('ŻÓŁW Łódź'), prefNormalize(null), prefNormalize(12)]);
    assert.deepEqual(normal, ['zolw lodz', '', '12']);
    await s.close();
  });

  test('Escape first clears the search and shows the category again, then closes the view', async () => {
    const s = await open();
    await openAt(s.page, 'Profile');
    await s.page.fill('#settingsSearch', 'motyw');
    await s.page.evaluate(() => {
      window.__pageEscapes = 0;
      document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__pageEscapes += 1; });
    });
    await s.page.press('#settingsSearch', 'Escape');
    assert.equal(await s.page.inputValue('#settingsSearch'), '');
    assert.deepEqual(await shownTitles(s.page), ['Profile']);
    assert.equal(await s.page.isVisible('#settingsResults'), false);
    assert.equal(await stageShown(s.page), true);
    assert.equal(await s.page.evaluate(() => __pageEscapes), 0);
    await s.page.press('#settingsSearch', 'Escape');
    await until(async () => !(await stageShown(s.page)), { what: 'the view to close' });
    assert.equal(await s.page.evaluate(() => preferenceOpen), false);
    await s.close();
  });
});

describe('closing', () => {
  const borrowed = ['engineContainer', 'defaultApps', 'redo', 'appEditor', 'shortcutDetails', 'controlCenter',
    'study', 'defense', 'vault', 'account', 'files', 'backup', 'checkUpdate'];

  function homes(page) {
    return page.evaluate((ids) => ids.map((id) => {
      const element = document.getElementById(id);
      const home = element.parentElement.closest('[id], aside');
      return [id, home.id || home.tagName, element.hidden];
    }), borrowed);
  }

  test('closing puts every moved element back where it was, with its former hidden state', async () => {
    const s = await open();
    const before = await homes(s.page);
    await s.page.evaluate(() => { $('#files').hidden = false; });
    before.find(([id]) => id === 'files')[2] = false;
    await openAt(s.page, 'Wszystkie');
    const inside = await s.page.evaluate((ids) => ids.every((id) => document.getElementById(id).closest('#stageBody')
      && !document.getElementById(id).hidden), borrowed);
    assert.ok(inside);
    await s.page.fill('#backupPass', 'a passphrase of length');
    await s.page.fill('#settingsSearch', 'sejf');
    await s.page.evaluate(() => run(() => closeStage()));
    assert.deepEqual(await homes(s.page), before);
    const after = await s.page.evaluate(() => [$('#settings').parentElement.tagName, $('#settings').hidden,
      $('#stage').classList.contains('settings-stage'), $('#settingsSearch').value, $('#backupPass').value,
      preferenceOpen, $('#appEditor').parentElement.id, $('#checkUpdate').closest('section').id,
      $('#defaultApps').closest('section').id, $('#stageBody').childElementCount]);
    assert.deepEqual(after, ['ASIDE', true, false, '', '', false, 'dashboard', 'dashboard', 'dashboard', 0]);
    await s.close();
  });

  test('a missing slot element: "Brak sekcji ustawień: <id>", the stage closes and nothing stays moved', async () => {
    const s = await open();
    // A slot after all the others, so that every real one has moved when it fails.
    const before = await s.page.evaluate(() => {
      const slot = document.createElement('div');
      slot.dataset.prefSource = 'nothing';
      document.querySelector('.block[data-title="System i aktualizacje"]').append(slot);
      return $('aside').innerHTML;
    });
    await openAt(s.page, 'Ogólne');
    await until(() => s.page.textContent('#message').then((t) => t.includes('Brak sekcji ustawień: nothing')),
      { what: 'the toast' });
    assert.equal(await stageShown(s.page), false);
    assert.equal(await s.page.evaluate(() => [preferenceOpen, $('#stage').classList.contains('settings-stage')].join()),
      'false,false');
    assert.equal(await s.page.evaluate(() => $('aside').innerHTML), before);
    await s.close();
  });
});
