// Side panels, shortcut words, the keyboard map, the address suggestions and
// the buttons that carry an operation, an address or a panel name.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, until } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

function setTabs(page, specs, at = 0) {
  return page.evaluate(([list, index]) => {
    tabs.length = 0;
    for (const spec of list) {
      tabs.push({ id: ++seq, url: '', title: '', private: false, group: 'Uczelnia', live: false, keep: false,
        last: 0, ...spec });
    }
    current = tabs[index];
    draw();
  }, [specs, at]);
}

const settle = (page) => page.evaluate(() => queue);
const panelState = (page) => page.evaluate(() => ({
  shown: !panel.hidden,
  name: panel.dataset.name,
  body: document.body.classList.contains('panel'),
  heading: panel.querySelector('.panelHead h2').textContent,
  sections: [...panel.querySelectorAll(':scope > section')].filter((s) => !s.hidden).map((s) => s.id),
  pressed: [...all('[data-panel][aria-pressed="true"]')].map((b) => b.dataset.panel),
}));
const live = { live: true, url: 'https://a.test/', title: 'A' };

describe('side', () => {
  test('every panel shows alone with its heading; the same button closes it; each change re-sends the rectangle', async () => {
    const s = await h.open();
    const { page, shell } = s;
    await setTabs(page, [live]);
    const headings = {
      dashboard: 'Zavo Dashboard', spotlight: 'Spotlight', controlCenter: 'Zavo Control', defense: 'Prywatność',
      files: 'Pobieranie', player: 'Multimedia i strony', study: 'Organizator', tools: 'Narzędzia Dev',
      backup: 'Kopie i przenoszenie', desk: 'Karty i czytelnia', notes: 'Notatki', marks: 'Zakładki',
      account: 'Konto lokalne', journal: 'Historia', vault: 'Menedżer haseł',
    };
    for (const [name, heading] of Object.entries(headings)) {
      const resizes = shell.of('control', 'resize').length;
      await page.evaluate((n) => run(() => side(n)), name);
      const state = await panelState(page);
      assert.deepEqual({ ...state, pressed: undefined },
        { shown: true, name, body: true, heading, sections: [name], pressed: undefined }, name);
      assert.ok(shell.of('control', 'resize').length > resizes, name);
    }
    assert.deepEqual(await page.evaluate(() => Object.keys(toolsNames)), Object.keys(headings).slice(0, 9));

    const marksButton = page.locator('nav [data-panel="marks"]');
    await marksButton.click();
    await settle(page);
    assert.deepEqual(await panelState(page), { shown: true, name: 'marks', body: true, heading: 'Zakładki',
      sections: ['marks'], pressed: ['marks', 'marks'] });
    const mainWidth = () => page.evaluate(() => $('main').getBoundingClientRect().width);
    const narrow = await mainWidth();
    const resizes = shell.of('control', 'resize').length;
    await marksButton.click();
    await settle(page);
    assert.deepEqual(await panelState(page), { shown: false, name: 'marks', body: false, heading: 'Zakładki',
      sections: ['marks'], pressed: [] });
    assert.ok(shell.of('control', 'resize').length > resizes);
    assert.ok(await mainWidth() > narrow, 'the content area widens when the panel closes');
    const rect = shell.of('control', 'resize').at(-1).args.rect;
    assert.equal(rect[2], Math.round(await mainWidth()));

    await page.locator('[data-panel="journal"]').click();
    await page.locator('[data-panel="notes"]').first().click();
    await settle(page);
    assert.equal((await panelState(page)).name, 'notes', 'another button switches');
    await page.click('#dismiss');
    await settle(page);
    assert.equal((await panelState(page)).shown, false);
    await page.evaluate(() => run(() => side('nic')));
    assert.deepEqual(await panelState(page), { shown: true, name: 'nic', body: true, heading: '', sections: [],
      pressed: [] });
    await s.close();
  });

  test('preparations run by name, also when the same name closes; the vault locks and the panel scrolls up', async () => {
    const s = await h.open();
    const { page } = s;
    await page.evaluate(() => {
      window.seen = [];
      for (const name of ['dashboard', 'spot', 'restrictions', 'taskView', 'drawPlayer', 'renderHistory', 'renderDesk',
        'meter', 'lockVault']) window[name] = () => seen.push(name);
    });
    const cases = [['dashboard', 'dashboard'], ['spotlight', 'spot'], ['defense', 'restrictions'], ['study', 'taskView'],
      ['player', 'drawPlayer'], ['journal', 'renderHistory'], ['desk', 'renderDesk'], ['controlCenter', 'meter'],
      ['notes', null]];
    for (const [name, prepared] of cases) {
      for (const round of ['open', 'close']) {
        const seen = await page.evaluate(async (n) => {
          seen.length = 0;
          panel.scrollTop = 50;
          await run(() => side(n));
          await queue;
          return [seen.filter((x) => x !== 'lockVault'), seen.includes('lockVault'), panel.scrollTop, panel.hidden];
        }, name);
        assert.deepEqual(seen, [prepared ? [prepared] : [], true, 0, round === 'close'], `${name} ${round}`);
      }
    }
    await page.evaluate(() => { $('#backupPass').value = 'tajne hasło kopii'; });
    await page.evaluate(() => run(() => side('backup')));
    assert.equal(await page.inputValue('#backupPass'), '');
    await s.close();
  });

  test('"settings" goes to the settings view, with the button\'s category or "Ogólne"', async () => {
    const s = await h.open();
    const { page } = s;
    await page.evaluate(() => { window.jumps = []; window.fullSettings = async (category) => jumps.push(category); });
    await page.evaluate(() => run(() => side('marks')));
    await page.click('#marks [data-panel="settings"]');
    await page.click('header [data-panel="settings"]');
    await page.evaluate(() => run(() => side('settings')));
    await settle(page);
    assert.deepEqual(await page.evaluate(() => jumps), ['Import danych', 'Ogólne', undefined]);
    assert.equal((await panelState(page)).name, 'marks', 'the panel is left as it was');
    await s.close();
  });

  test('an open stage closes first; while locked nothing more happens', async () => {
    const s = await h.open();
    const { page } = s;
    const outcome = await page.evaluate(async () => {
      window.closeStage = async () => { stageOpen = false; window.stageClosed = (window.stageClosed || 0) + 1; };
      stageOpen = true;
      lockedUI = true;
      await run(() => side('notes'));
      const locked = [window.stageClosed, panel.hidden];
      lockedUI = false;
      await run(() => side('notes'));
      return [...locked, panel.hidden];
    });
    assert.deepEqual(outcome, [1, true, false]);
    await s.close();
  });
});

describe('keys', () => {
  const press = async (page, keys) => {
    await page.keyboard.press(keys);
    await settle(page);
  };

  test('Ctrl+Tab and Ctrl+Shift+Tab follow strip order, wrapping; "Unidentified" Tab is known by its code', async () => {
    const s = await h.open();
    const { page } = s;
    await setTabs(page, [{ title: 'A' }, { title: 'B', pinned: true }, { title: 'C' }, { title: 'X', group: 'Praca' }]);
    const currentTitle = () => page.evaluate(() => current.title);
    await press(page, 'Control+Tab');
    assert.equal(await currentTitle(), 'B');
    await press(page, 'Control+Tab');
    await press(page, 'Control+Tab');
    assert.equal(await currentTitle(), 'A', 'wraps within the group');
    await press(page, 'Control+Shift+Tab');
    assert.equal(await currentTitle(), 'C');
    const prevented = await page.evaluate(async () => {
      const event = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', ctrlKey: true, shiftKey: true,
        bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      await queue;
      return event.defaultPrevented;
    });
    assert.deepEqual([prevented, await currentTitle()], [true, 'B']);
    await s.close();
  });

  test('the Ctrl table, F11 and F12 reach their words; letters without Shift do nothing', async () => {
    const s = await h.open();
    const { page } = s;
    await setTabs(page, [live]);
    await page.evaluate(() => {
      window.words = [];
      const real = shortcut;
      window.shortcut = (word) => { words.push(word); };
      window.realShortcut = real;
    });
    const table = [
      ['Control+Space', 'spot'], ['Control+Shift+F', 'zen'], ['Control+Shift+Y', 'pip'], ['Control+J', 'files'],
      ['Control+Shift+P', 'private'], ['Control+Shift+B', 'bar'], ['Control+Shift+A', 'desk'],
      ['Control+Shift+D', 'later'], ['Control+Shift+T', 'reopen'], ['Control+T', 'new'], ['Control+W', 'close'],
      ['Control+L', 'address'], ['Control+R', 'reload'], ['Control+Tab', 'next'], ['Control+Shift+Tab', 'prev'],
      ['F11', 'zen'], ['F12', 'dev'],
      ['Control+F', null], ['Control+Y', null], ['Control+P', null], ['Control+B', null], ['Control+A', null],
      ['Control+D', null], ['Control+Alt+T', null], ['Meta+T', null], ['Shift+F11', 'zen'], ['Control+K', null],
    ];
    for (const [keys, word] of table) {
      const outcome = await page.evaluate(async (k) => {
        words.length = 0;
        const parts = k.split('+');
        const key = parts.pop();
        const names = { Space: ' ', Tab: 'Tab', F11: 'F11', F12: 'F12' };
        const event = new KeyboardEvent('keydown', {
          key: names[key] ?? (parts.includes('Shift') ? key : key.toLowerCase()),
          code: key === 'Space' ? 'Space' : key.length === 1 ? 'Key' + key : key,
          ctrlKey: parts.includes('Control'), shiftKey: parts.includes('Shift'), altKey: parts.includes('Alt'),
          metaKey: parts.includes('Meta'), bubbles: true, cancelable: true,
        });
        document.body.dispatchEvent(event);
        await queue;
        return [words[0] ?? null, event.defaultPrevented];
      }, keys);
      assert.deepEqual(outcome, [word, word !== null], keys);
    }
    await s.close();
  });

  test('Escape: in zen it leaves zen and keeps the panel; elsewhere it closes the panel and restores the address', async () => {
    const s = await h.open();
    const { page, shell } = s;
    await setTabs(page, [live]);
    await page.evaluate(() => run(() => side('notes')));
    await page.evaluate(() => run(() => toggleZen()));
    await settle(page);
    assert.equal(await page.evaluate(() => zen()), true);
    await press(page, 'Escape');
    assert.equal(await page.evaluate(() => zen()), false);
    assert.equal(shell.of('control', 'exit').length, 1);
    assert.equal((await panelState(page)).shown, true);

    await page.fill('#address', 'coś wpisanego');
    await press(page, 'Escape');
    assert.deepEqual([await page.inputValue('#address'), (await panelState(page)).shown], ['https://a.test/', false]);
    await s.close();
  });

  test('a stage lets only Escape through; the wizard, the lock, Alt and repeats stop every key', async () => {
    const s = await h.open();
    const { page } = s;
    await setTabs(page, [live]);
    const tabCount = () => page.evaluate(() => tabs.length);
    await page.evaluate(() => {
      window.stageClosed = 0;
      window.closeStage = async () => { stageOpen = false; stageClosed++; };
      stageOpen = true;
    });
    await press(page, 'Control+T');
    await press(page, 'F11');
    assert.deepEqual([await tabCount(), await page.evaluate(() => zen())], [1, false]);
    await press(page, 'Escape');
    assert.equal(await page.evaluate(() => [stageClosed, stageOpen].join()), '1,false');

    const blockers = [
      ['lock', () => { lockedUI = true; }, () => { lockedUI = false; }],
      ['wizard', () => { $('#wizard').showModal(); }, () => { $('#wizard').close(); }],
    ];
    for (const [what, on, off] of blockers) {
      await page.evaluate(on);
      await press(page, 'Control+T');
      await press(page, 'Escape');
      assert.equal(await tabCount(), 1, what);
      await page.evaluate(off);
    }
    const repeated = await page.evaluate(async () => {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 't', code: 'KeyT', ctrlKey: true, repeat: true,
        bubbles: true, cancelable: true }));
      await queue;
      return tabs.length;
    });
    assert.equal(repeated, 1);
    await press(page, 'Control+T');
    assert.equal(await tabCount(), 2, 'the same key counts without the blockers');
    await s.close();
  });
});

describe('shortcut', () => {
  test('words act on the tab engine; zen is left first except for zen, dev, reload and pip', async () => {
    const s = await h.open();
    const { page, shell } = s;
    await setTabs(page, [live, { title: 'B', url: 'https://b.test/' }]);
    const word = (w) => page.evaluate((x) => run(() => shortcut(x)), w);
    await word('private');
    assert.deepEqual(await page.evaluate(() => [tabs.length, current.private, current.group]), [3, true, 'Uczelnia']);
    await word('close');
    assert.deepEqual(await page.evaluate(() => [tabs.length, current.url]), [2, 'https://b.test/']);
    await word('new');
    assert.deepEqual(await page.evaluate(() => [tabs.length, current.url, current.private]), [3, '', false]);
    await page.evaluate(() => run(() => activate(tabs[0])));

    const before = shell.calls.length;
    await word('reload');
    await word('dev');
    assert.deepEqual(shell.calls.slice(before).map((c) => c.args.op), ['reload', 'dev']);
    await page.evaluate(() => run(() => activate(tabs[2])));
    const empty = shell.calls.length;
    await word('reload');
    assert.equal(shell.calls.length, empty, 'nothing for an empty tab');

    await page.evaluate(() => run(() => activate(tabs[0])));
    await page.evaluate(() => { window.piped = []; window.togglePip = async (tab) => piped.push(tab.id); });
    for (const [w, leaves] of [['zen', false], ['pip', false], ['dev', false], ['reload', false], ['files', true]]) {
      await page.evaluate(() => run(() => toggleZen()));
      assert.equal(await page.evaluate(() => zen()), true);
      await word(w);
      assert.equal(await page.evaluate(() => zen()), w === 'zen' ? false : !leaves, w);
      if (await page.evaluate(() => zen())) await page.evaluate(() => run(() => toggleZen()));
    }
    assert.deepEqual(await page.evaluate(() => piped), [await page.evaluate(() => tabs[0].id)]);
    await s.close();
  });

  test('spot and desk open their panel once and select their field; address takes the keys; bar flips the switch', async () => {
    const s = await h.open();
    const { page, shell } = s;
    await setTabs(page, [live]);
    for (const [w, panelName, field] of [['spot', 'spotlight', 'spotInput'], ['desk', 'desk', 'query']]) {
      await page.evaluate((f) => { $('#' + f).value = 'abc'; }, field);
      for (let round = 0; round < 2; round++) {
        const focuses = shell.of('control', 'focus').length;
        await page.evaluate((x) => run(() => shortcut(x)), w);
        const state = await page.evaluate((f) => [panel.hidden, panel.dataset.name, document.activeElement.id,
          $('#' + f).selectionStart, $('#' + f).selectionEnd], field);
        assert.deepEqual(state, [false, panelName, field, 0, 3], `${w} ${round}`);
        assert.equal(shell.of('control', 'focus').length, focuses + 1);
      }
    }
    await page.evaluate(() => run(() => shortcut('files')));
    await page.evaluate(() => run(() => shortcut('files')));
    assert.equal(await page.evaluate(() => panel.hidden), true, 'files twice closes its panel');

    await page.evaluate(() => run(() => shortcut('address')));
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, addr.selectionEnd]), ['address', 15]);

    await page.evaluate(() => { marks = [{ url: 'https://m.test/', title: 'M', group: 'Uczelnia' }]; store.bar = '0'; draw(); });
    await page.evaluate(() => { window.layouts = 0; window.refreshLayout = () => { layouts++; }; });
    await page.evaluate(() => run(() => shortcut('bar')));
    assert.deepEqual(await page.evaluate(() => [store.bar, $('#favbar').textContent, layouts]), ['1', 'M', 1]);
    await page.evaluate(() => run(() => shortcut('bar')));
    assert.deepEqual(await page.evaluate(() => [store.bar, $('#favbar').textContent]), ['0', '']);
    await s.close();
  });

  test('words wait for the wizard, the stage and the lock; reopen and later go to the desk', async () => {
    const s = await h.open();
    const { page } = s;
    await setTabs(page, [live]);
    for (const block of ['lockedUI = true', 'stageOpen = true', '$("#wizard").showModal()']) {
      const count = await page.evaluate(async (b) => {
        eval(b);
        await run(() => shortcut('new'));
        lockedUI = false;
        stageOpen = false;
        if ($('#wizard').open) $('#wizard').close();
        return tabs.length;
      }, block);
      assert.equal(count, 1, block);
    }
    const calls = await page.evaluate(async () => {
      const seen = [];
      window.reopen = async () => seen.push('reopen');
      window.saveLater = async () => seen.push('later');
      await run(() => shortcut('reopen'));
      await run(() => shortcut('later'));
      return seen;
    });
    assert.deepEqual(calls, ['reopen', 'later']);
    assert.equal(await page.isVisible('#message'), false);
    await s.close();
  });
});

describe('address suggestions', () => {
  test('at most 9, bookmarks first; only with the switch, on a non-private tab, for a non-empty field', async () => {
    const s = await h.open();
    const { page } = s;
    await setTabs(page, [live]);
    await page.evaluate(() => {
      marks = Array.from({ length: 6 }, (_, i) => ({ url: `https://shop${i}.test/`, title: `Sklep ${i}`, group: 'Praca' }));
      marks.push({ url: 'https://other.test/', title: 'Inne', group: 'Praca' });
      visits.length = 0;
      for (let i = 0; i < 6; i++) visits.push({ url: `https://h${i}.test/`, title: `Sklep z historii ${i}`, at: i });
      visits.push({ url: 'https://shop0.test/', at: 9 });
      store.suggest = '1';
    });
    const options = () => page.$$eval('#suggestions option', (o) => o.map((x) => [x.value, x.label]));
    await page.fill('#address', 'SKLEP');
    const nine = await options();
    assert.equal(nine.length, 9);
    assert.deepEqual(nine.slice(0, 7), [...Array.from({ length: 6 }, (_, i) => [`https://shop${i}.test/`, `Sklep ${i}`]),
      ['https://h0.test/', 'Sklep z historii 0']]);
    await page.fill('#address', 'shop0');
    assert.deepEqual(await options(), [['https://shop0.test/', 'Sklep 0'], ['https://shop0.test/', '']],
      'an address in both lists comes twice');
    await page.fill('#address', '');
    assert.deepEqual(await options(), []);

    await page.evaluate(() => { store.suggest = '0'; });
    await page.fill('#address', 'sklep');
    assert.deepEqual(await options(), []);
    await page.evaluate(() => { store.suggest = '1'; current.private = true; });
    await page.fill('#address', 'skle');
    assert.deepEqual(await options(), []);
    await s.close();
  });
});

describe('buttons', () => {
  test('operations go to a live tab only; an address opens in the current tab; zen, PiP and the panel close', async () => {
    const s = await h.open();
    const { page, shell } = s;
    const ops = ['back', 'forward', 'reload', 'dev', 'downloads_ui', 'selection', 'print', 'offline', 'translate',
      'source', 'cache'];
    const clickOps = () => page.evaluate(async (list) => {
      for (const op of list) document.querySelector(`[data-op="${op}"]`).click();
      await queue;
    }, ops);
    for (const spec of [{}, { url: 'https://sleep.test/' }]) {
      await setTabs(page, [spec]);
      const before = shell.calls.length;
      await clickOps();
      assert.deepEqual(shell.calls.slice(before), [], JSON.stringify(spec));
    }
    await setTabs(page, [live]);
    const id = await page.evaluate(() => current.id);
    const before = shell.calls.length;
    await clickOps();
    assert.deepEqual(shell.calls.slice(before).map((c) => [c.args.op, c.args.id]), ops.map((op) => [op, id]));

    await page.evaluate(async () => {
      window.piped = [];
      window.togglePip = async (tab) => piped.push(tab.id);
      $('#pipButton').click();
      $('#playerPip').click();
      await queue;
    });
    assert.deepEqual(await page.evaluate(() => piped), [id, id]);

    await page.click('#zen');
    await settle(page);
    assert.deepEqual([await page.evaluate(() => zen()), shell.of('control', 'zen').length], [true, 1]);
    await page.evaluate(() => run(() => toggleZen()));

    await page.evaluate(async () => {
      const link = document.querySelector('[data-url]');
      link.dataset.url = 'https://store.test/dodatek';
      link.click();
      await queue;
    });
    assert.deepEqual(shell.of('control', 'go').map((c) => [c.args.id, c.args.url]), [[id, 'https://store.test/dodatek']]);
    await s.close();
  });
});
