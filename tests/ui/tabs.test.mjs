// The tab engine: typed text to addresses, the address checks, tabs made,
// shown and closed, sleeping tabs, the page rectangle and coalesced layout.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerQuestions, setup, until } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

// Runs fn in the page inside the action queue and returns its outcome:
// [true, value] or [false, error text].
const queued = (page, fn, arg) => page.evaluate(([source, value]) => {
  const body = new Function('value', `return (${source})(value);`);
  return new Promise((resolve) => {
    run(async () => {
      try {
        resolve([true, await body(value)]);
      } catch (error) {
        resolve([false, error instanceof Error ? error.message : String(error)]);
      }
    });
  });
}, [fn.toString(), arg]);

// The view requests among calls, as [op, id] (the Ctrl+Tab steps left out).
const views = (calls) => calls.filter((c) => c.name === 'control' && c.args.op !== 'steps')
  .map((c) => [c.args.op, c.args.id]);

describe('normalize', () => {
  test('typed text becomes an address or a search', async () => {
    const s = await h.open();
    const cases = [
      ['localhost:3000', 'http://localhost:3000'],
      ['  127.0.0.1:8080/x ', 'http://127.0.0.1:8080/x'],
      ['[::1]:81', 'http://[::1]:81'],
      ['127.3.4.5/a', 'http://127.3.4.5/a'],
      ['Example.com/a', 'https://Example.com/a'],
      ['HTTPS://A.test', 'https://a.test/'],
      ['http://Example.com:8080/A?b#c', 'http://example.com:8080/A?b#c'],
      ['hello world', 'https://www.google.com/search?q=hello%20world'],
      ['word', 'https://www.google.com/search?q=word'],
      ['a&b=c.d', 'https://a&b=c.d'],
      // Names that only begin like this machine's are public hosts.
      ['localhost.example.com/login', 'https://localhost.example.com/login'],
      ['127.0.0.1.example.com', 'https://127.0.0.1.example.com'],
      ['localhostile.com', 'https://localhostile.com'],
    ];
    const got = await s.page.evaluate((texts) => texts.map((t) => normalize(t)), cases.map(([text]) => text));
    assert.deepEqual(got, cases.map(([, address]) => address));
    const other = await s.page.evaluate(() => { store.engine = 'DuckDuckGo'; return normalize('zażółć gęślą'); });
    assert.equal(other, 'https://duckduckgo.com/?q=za%C5%BC%C3%B3%C5%82%C4%87%20g%C4%99%C5%9Bl%C4%85');
    assert.equal(await s.page.evaluate(() => { try { normalize('http://'); } catch (e) { return e.name; } }), 'TypeError');
    await s.close();
  });
});

describe('visit and validTarget', () => {
  test('blocked hosts, the https rule, international names and utm_ pairs', async () => {
    let dialogs = [];
    let accept = false;
    const s = await h.open({ storage: { domains: 'blocked.example', scheduled: '1', fromTime: '00:00', toTime: '23:59',
      https: '1', shield: '1' } });
    answerQuestions(s.page, (text) => { dialogs.push(text); return accept; });
    const check = (url) => s.page.evaluate(async (u) => { try { return (await validTarget(new URL(u))).href; } catch (e) { return 'Error: ' + e.message; } }, url);
    const blocked = 'Error: Strona zablokowana przez ustawienia skupienia lub ochrony.';
    for (const [url, want] of [
      ['https://blocked.example/', blocked],
      ['https://www.blocked.example/a', blocked],
      ['https://blocked.example./', blocked],
      ['https://blocked.example../', blocked],
      ['https://notblocked.example/', 'https://notblocked.example/'],
      ['https://blocked.example.org/', 'https://blocked.example.org/'],
      ['https://doubleclick.net/', blocked],
      ['http://a.test/x?y', 'https://a.test/x?y'],
      ['http://localhost:3000/', 'http://localhost:3000/'],
      ['http://127.0.0.1/', 'http://127.0.0.1/'],
      ['http://[::1]/', 'http://[::1]/'],
      ['http://127.0.0.2/', 'https://127.0.0.2/'],
    ]) assert.equal(await check(url), want, url);

    assert.equal(await check('https://xn--bcher-kva.example/'), 'Error: Anulowano');
    accept = true;
    assert.equal(await check('https://xn--bcher-kva.example/'), 'https://xn--bcher-kva.example/');
    assert.deepEqual(dialogs, Array(2).fill('Adres zawiera nazwę międzynarodową. Otworzyć xn--bcher-kva.example?'));

    // Only the utm_ pairs go; the rest of the query stays exactly as typed.
    await queued(s.page, () => visit('https://a.test/p?q=a%20b&UTM_source=x&flag&utm_medium=y#f'));
    const [created] = s.shell.of('control', 'create');
    assert.equal(created.args.url, 'https://a.test/p?q=a%20b&flag#f');
    await queued(s.page, () => visit('https://a.test/?utm_a=1'));
    assert.equal(s.shell.of('control', 'go')[0].args.url, 'https://a.test/');
    await queued(s.page, () => { store.clean = '0'; return visit('https://a.test/?utm_a=1'); });
    assert.equal(s.shell.of('control', 'go')[1].args.url, 'https://a.test/?utm_a=1');
    // Near misses: names that only begin like utm, or hold utm_ inside, stay.
    const near = 'https://a.test/?utmost=1&utm=2&xutm_a=3&utm-b=4';
    await queued(s.page, (address) => { store.clean = '1'; return visit(address); }, near);
    assert.equal(s.shell.of('control', 'go')[2].args.url, near);
    await s.close();
  });

  test('errors leave the tab as it was; the first visit creates, later ones go', async () => {
    let refuse = null;
    const s = await h.open({ answer: (name, args) => { if (args.op === refuse) throw 'Niedozwolony adres'; } });
    const state = () => s.page.evaluate(() => [current.url, current.title, current.live, $('#address').value]);
    refuse = 'create';
    assert.deepEqual(await queued(s.page, () => visit('https://zavo.localhost/')), [false, 'Niedozwolony adres']);
    assert.deepEqual(await state(), ['', '', false, '']);
    refuse = null;
    assert.deepEqual(await queued(s.page, () => visit('https://u:p@a.test/')), [false, 'Adres']);
    assert.deepEqual(await queued(s.page, () => visit('http://')), [false, 'Failed to construct \'URL\': Invalid URL']);
    assert.equal(s.shell.of('control', 'create').length, 1);
    await queued(s.page, () => visit('https://a.test/x'));
    assert.deepEqual(await state(), ['https://a.test/x', 'a.test', true, 'https://a.test/x']);
    refuse = 'go';
    assert.deepEqual(await queued(s.page, () => visit('https://b.test/')), [false, 'Niedozwolony adres']);
    assert.deepEqual(await state(), ['https://a.test/x', 'a.test', true, 'https://a.test/x']);
    // Nothing at all while the window is locked.
    const before = s.shell.calls.length;
    await queued(s.page, () => { lockedUI = true; return visit('https://c.test/'); });
    assert.equal(s.shell.calls.length, before);
    await s.close();
  });

  test('a page loaded in a tab keeps the policy native code holds: pause, open, resume still sends', async () => {
    let refuse = false;
    const s = await h.open({ answer: (name, args) => { if (refuse && args.op === 'create') throw 'Witryna zablokowana'; } });
    const prefs = () => s.shell.of('control', 'prefs').length;
    assert.equal(prefs(), 1);
    // The focus block on, the clock running: the policy gains the distractions.
    await queued(s.page, () => { store.focusBlock = '1'; end = Date.now() + 60000; rest = false; return pushPrefs(); });
    assert.equal(prefs(), 2);
    // Paused, then a page opens: "create" installs the pause-time policy.
    await queued(s.page, () => { end = 0; return visit('https://a.test/'); });
    assert.equal(s.shell.of('control', 'create')[0].args.prefs.blocked.includes('youtube.com'), false);
    await queued(s.page, () => { end = Date.now() + 60000; return pushPrefs(); });
    assert.equal(prefs(), 3);
    assert.equal(s.shell.of('control', 'prefs')[2].args.prefs.blocked.includes('youtube.com'), true);
    // A refused create may have replaced the policy all the same.
    refuse = true;
    await queued(s.page, () => newTab('https://b.test/'));
    await queued(s.page, () => pushPrefs());
    assert.equal(prefs(), 4);
    await s.close();
  });
});

describe('tabs', () => {
  test('new tabs inherit group and privacy; activation hides the old page and shows the new', async () => {
    const s = await h.open();
    await queued(s.page, async () => {
      group.value = 'Praca';
      await visit('https://a.test/');
      current.private = true;
      await newTab();
    });
    assert.deepEqual(await s.page.evaluate(() => tabs.map((t) => [t.id, t.group, t.private, t.live])),
      [[1, 'Uczelnia', true, true], [2, 'Uczelnia', true, false]]);
    assert.equal(s.shell.of('control', 'hide').at(-1).args.id, 1);
    assert.deepEqual(await s.page.evaluate(() => [document.activeElement.id, $('#home').hidden]), ['search', false]);
    await queued(s.page, () => activate(tabs[0]));
    assert.equal(s.shell.of('control', 'show').at(-1).args.id, 1);
    assert.equal(await s.page.evaluate(() => $('#home').hidden), true);
    await s.close();
  });

  test('a spare page view is asked for a tab the user opens or types into, never at start-up, and dropped with its tab', async () => {
    const s = await h.open();
    const spares = () => s.shell.calls.filter((c) => c.name === 'control' && ['spare', 'unspare', 'create'].includes(c.args.op))
      .map((c) => [c.args.op, c.args.id, c.args.prefs.private]);
    assert.deepEqual(spares(), [], 'start-up asks for none');
    await s.page.keyboard.type('ab');
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'search');
    await s.page.keyboard.press('Control+t');
    await s.page.evaluate(() => queue);
    await s.page.keyboard.type('a.test');
    await s.page.keyboard.press('Enter');
    await s.page.evaluate(() => queue);
    await s.page.keyboard.press('Control+Shift+P');
    await s.page.evaluate(() => queue);
    await s.page.keyboard.press('Control+w');
    await s.page.evaluate(() => queue);
    assert.deepEqual(spares(), [
      ['spare', 1, false], // once for both keys typed in the first tab
      ['spare', 2, false], // a tab the user opened, before anything is typed in it
      ['create', 2, false],
      ['spare', 3, true],
      ['unspare', 3, true],
    ]);
    await s.close();
  });

  test('a switch between live tabs sends show and hide at once; a refused hide keeps the old tab, a refused show the new', async () => {
    const held = [];
    let refuse = '';
    const s = await h.open({ answer: (name, args) => {
      if (args.op === refuse) throw 'Karta jest uśpiona';
      if (args.op === 'show' || args.op === 'hide') return new Promise((resolve) => held.push(resolve));
    } });
    await queued(s.page, async () => { await visit('https://a.test/'); });
    const switchTo = (index) => queued(s.page, async (i) => {
      const t = tabs[i];
      if (!t) { await newTab(''); await visit('https://b.test/'); return current.id; }
      await activate(t);
      return current.id;
    }, index);
    // The second tab is made and loaded; held answers are let go as they come.
    const release = setInterval(() => { while (held.length) held.shift()(''); }, 5);
    await switchTo(1);
    clearInterval(release);
    const before = s.shell.calls.length;
    const switching = switchTo(0);
    await until(() => held.length === 2, { what: 'both requests out before either answer' });
    assert.deepEqual(views(s.shell.calls.slice(before)), [['show', 1], ['hide', 2]]);
    while (held.length) held.shift()('');
    assert.deepEqual(await switching, [true, 1]);

    const again = setInterval(() => { while (held.length) held.shift()(''); }, 5);
    refuse = 'hide';
    assert.deepEqual(await switchTo(1), [false, 'Karta jest uśpiona']);
    assert.deepEqual(views(s.shell.calls).slice(-3), [['show', 2], ['hide', 1], ['hide', 2]]);
    assert.equal(await s.page.evaluate(() => current.id), 1);
    refuse = 'show';
    assert.deepEqual(await switchTo(1), [false, 'Karta jest uśpiona']);
    clearInterval(again);
    assert.equal(await s.page.evaluate(() => current.id), 2);
    await s.close();
  });

  test('Ctrl+Tab in a page: native code is told the live neighbours, its switch is followed, an unexpected one undone', async () => {
    const s = await h.open();
    const steps = () => s.shell.of('control', 'steps').map((c) => [c.args.id, c.args.url]).at(-1);
    const seen = () => s.page.evaluate(() => [current.id, $('#tabs .tab.active').textContent, $('#address').value]);
    const sent = async (event, payload) => {
      const before = s.shell.calls.length;
      await s.shell.emit(event, payload);
      await queued(s.page, () => null);
      return views(s.shell.calls.slice(before));
    };
    // 1 and 2 live, 3 asleep; 2 is current.
    await queued(s.page, async () => {
      await visit('https://a.test/');
      await newTab('https://b.test/');
      addTab('https://c.test/', current.group, false);
      draw();
    });
    assert.deepEqual(steps(), [2, '[1,0]']);
    // Beside a partner nothing may be swapped natively.
    await queued(s.page, () => splitWith(tabs[0]));
    assert.deepEqual(steps(), [2, '[0,0]']);
    await queued(s.page, () => endPair());
    assert.deepEqual(steps(), [2, '[1,0]']);

    // Native code showed 1 in place of 2: strip, address row and the time the
    // old tab was left follow, without a view request.
    const left = await s.page.evaluate(() => tabs[1].last);
    assert.deepEqual(await sent('switched', [2, 1]), []);
    assert.deepEqual(await seen(), [1, 'a.test×', 'https://a.test/']);
    assert.ok(await s.page.evaluate((t) => tabs[1].last >= t, left));
    assert.deepEqual(steps(), [1, '[0,2]']);

    // Swaps the interface did not expect leave the current tab's page shown.
    const cases = [
      ['a tab closed meanwhile', [1, 9], [['show', 1]]],
      ['steps of a tab left meanwhile', [2, 1], []],
      ['a sleeping tab', [1, 3], [['show', 1]]],
    ];
    for (const [what, payload, expected] of cases) {
      assert.deepEqual(await sent('switched', payload), expected, what);
      assert.deepEqual(await seen(), [1, 'a.test×', 'https://a.test/'], what);
    }
    // With a question open the pages stay aside: the new one is hidden again.
    await s.page.evaluate(() => { asking++; });
    assert.deepEqual(await sent('switched', [1, 2]), [['hide', 2]]);
    await s.page.evaluate(() => { asking--; });
    assert.equal(await s.page.evaluate(() => current.id), 1);
    // Without native code's answer the page's key arrives as a word.
    assert.deepEqual(await sent('signal', [1, 'next', '']), [['show', 2], ['hide', 1]]);
    assert.deepEqual(await seen(), [2, 'b.test×', 'https://b.test/']);
    await s.close();
  });

  test('closing activates the last tab of the group in strip order; a lone tab leaves a new plain one', async () => {
    const s = await h.open();
    const ids = await queued(s.page, async () => {
      const [a] = tabs;
      const b = await newTab('', 'Uczelnia');
      const c = await newTab('', 'Uczelnia');
      await newTab('', 'Praca');
      await activate(b);
      a.title = 'A';
      await closeTab(b);
      const afterB = current === c;
      await activate(a);
      await closeTab(a);
      const afterA = current === c;
      current.private = true;
      const lone = tabs.find((t) => t.group === 'Praca');
      await activate(lone);
      lone.private = true;
      await closeTab(lone);
      return [afterB, afterA, current.group, current.private, current.id, tabs.map((t) => t.id)];
    });
    // [A, B, C] with B current → C; then A closed → C; the lone private tab → a new plain one.
    assert.deepEqual(ids, [true, [true, true, 'Praca', false, 5, [3, 5]]]);
    await s.close();
  });

  test('a tab with an edited form asks first; a refused close keeps it', async () => {
    let accept = false;
    const questions = [];
    const s = await h.open({ answer: (name, args) => { if (args.op === 'close' && args.id === 2) throw 'Błąd'; } });
    answerQuestions(s.page, (text) => { questions.push(text); return accept; });
    await queued(s.page, async () => { await newTab('https://a.test/'); current.dirty = true; await closeTab(current); });
    assert.deepEqual(questions, ['Formularz był edytowany. Zamknąć kartę?']);
    assert.equal(await s.page.evaluate(() => tabs.length), 2);
    // The shown page stepped aside for the question and came back.
    assert.deepEqual(s.shell.calls.slice(-3).map((c) => c.args.op), ['hide', 'focus', 'show']);
    accept = true;
    assert.deepEqual(await queued(s.page, () => closeTab(current)), [false, 'Błąd']);
    assert.equal(await s.page.evaluate(() => tabs.length), 2);
    await s.close();
  });
});

describe('ask', () => {
  test('the shown pages step aside, the answer is acted on while they are away, then they come back', async () => {
    const s = await h.open();
    await queued(s.page, async () => {
      await newTab('https://a.test/');
      await newTab('https://b.test/');
      pair = tabs[1];
    });
    answerQuestions(s.page, null);
    const ops = () => s.shell.calls.map((c) => (c.name === 'control' ? [c.args.op, c.args.id] : [c.name]));
    // Asked in the queue, as every caller does; the action is one more call.
    const start = () => s.page.evaluate(() => {
      window.outcome = undefined;
      run(async () => {
        window.outcome = await ask('Usunąć?', () => invoke('acted'));
      });
    });
    const question = () => s.page.evaluate(() => $('#question').open && $('#questionText').textContent);
    for (const [how, yes] of [['button[value="yes"]', true], ['button[value="no"]', false], ['Escape', false]]) {
      s.shell.calls.length = 0;
      await start();
      await until(question, { what: 'the question' });
      assert.equal(await question(), 'Usunąć?');
      assert.deepEqual(ops(), [['hide', 2], ['hide', 3], ['focus', 3]], how);
      // Shortcuts typed at the question wait: nothing opens behind it.
      await s.page.keyboard.press('Control+t');
      if (how === 'Escape') await s.page.keyboard.press('Escape');
      else await s.page.click('#question ' + how);
      await s.page.evaluate(() => queue);
      assert.deepEqual([await s.page.evaluate(() => [window.outcome, tabs.length]), ops().slice(3)],
        [[yes, 3], [...(yes ? [['acted']] : []), ['show', 2], ['show', 3]]], how);
    }
    // A second question waits for the first to be answered.
    const asked = answerQuestions(s.page, (text) => text === 'Drugie?');
    await s.page.evaluate(() => run(() => Promise.all([ask('Pierwsze?'), ask('Drugie?')]).then((a) => { window.both = a; })));
    await s.page.evaluate(() => queue);
    assert.deepEqual([asked, await s.page.evaluate(() => window.both)], [['Pierwsze?', 'Drugie?'], [false, true]]);
    await s.close();
  });
});

describe('sleep', () => {
  // Tabs 2..n are live with the given fields; tab 1 (empty) stays current.
  const scene = (page, fields) => queued(page, (list) => {
    for (const extra of list) tabs.push({ id: ++seq, url: 'https://t.test/', title: '', private: false,
      group: 'Uczelnia', live: true, keep: false, last: Date.now() - 10 * 60000, ...extra });
    return tabs.length;
  }, fields);

  test('the reserved tabs stay live; the rest go to sleep with the address read back', async () => {
    const s = await h.open({ storage: { keepMusic: '1', keepForms: '1' },
      answer: (name, args) => (args.op === 'url' ? `https://t.test/${args.id}` : undefined) });
    await scene(s.page, [{ keep: true }, { pinned: true }, { pip: true }, { playing: true }, { dirty: true }, {}, {}]);
    await s.page.evaluate(() => { pair = tabs[7]; tabs[0].live = true; tabs[0].last = 0; });
    await queued(s.page, () => sleep(true));
    assert.deepEqual(await s.page.evaluate(() => tabs.map((t) => t.live)), [true, true, true, true, true, true, false, true]);
    assert.deepEqual(s.shell.of('control', 'close').map((c) => c.args.id), [7]);
    assert.equal(await s.page.evaluate(() => tabs[6].url), 'https://t.test/7');
    assert.equal(await s.page.textContent('#message'), 'Uśpione karty · 1');
    // Without the switches, playing and edited tabs may sleep too.
    await s.page.evaluate(() => { store.keepMusic = '0'; store.keepForms = '0'; });
    await queued(s.page, () => sleep(true));
    assert.deepEqual(s.shell.of('control', 'close').map((c) => c.args.id), [7, 5, 6]);
    assert.deepEqual(await s.page.evaluate(() => [$('#asleep').textContent, $('#message').textContent]),
      ['3 uśpionych kart', 'Uśpione karty · 2']);
    assert.equal(await s.page.evaluate(() => tabs[0].live), true, 'the current tab never sleeps');
    await queued(s.page, () => sleep(true));
    assert.equal(await s.page.textContent('#message'), 'Uśpione karty · 0');
    await s.close();
  });

  test('the automatic pass keeps to the idle limit; blank pages and refusals', async () => {
    let blank = false;
    let refuse = false;
    const s = await h.open({ answer: (name, args) => {
      if (args.op === 'url') return blank ? 'about:blank' : 'https://t.test/';
      if (args.op === 'close' && refuse) throw 'Nie';
    } });
    const ages = (list) => s.page.evaluate((l) => { tabs.slice(1).forEach((t, i) => { t.last = Date.now() - l[i] * 1000; t.live = true; }); }, list);
    await scene(s.page, [{}, {}]);
    await s.page.evaluate(() => { store.delay = '0'; });
    await ages([3600, 3600]);
    await queued(s.page, () => sleep(false));
    assert.equal(s.shell.of('control', 'close').length, 0, 'Nigdy');
    await s.page.evaluate(() => { store.delay = '5'; });
    await ages([299, 301]);
    await queued(s.page, () => sleep(false));
    assert.deepEqual(s.shell.of('control', 'close').map((c) => c.args.id), [3]);
    assert.equal(await s.page.evaluate(() => $('#message').hidden), true, 'the automatic pass shows no toast');
    await s.page.evaluate(() => { store.gaming = '1'; });
    await ages([61, 59]);
    await queued(s.page, () => sleep(false));
    assert.deepEqual(s.shell.of('control', 'close').map((c) => c.args.id), [3, 2]);
    blank = true;
    await ages([3600, 3600]);
    await queued(s.page, () => sleep(true));
    assert.deepEqual(await s.page.evaluate(() => tabs.map((t) => t.live)), [false, true, true]);
    blank = false;
    refuse = true;
    assert.deepEqual(await queued(s.page, () => sleep(true)), [false, 'Nie']);
    assert.equal(s.shell.of('control', 'url').length, 5, 'the pass ends at the refusal');
    await s.close();
  });

  test('a tab whose page stopped closes its dead view, says so, and loads again on reload or a click', async () => {
    const s = await h.open();
    await scene(s.page, [{ url: 'https://t.test/a', title: 'A' }, { url: 'https://t.test/b', title: 'B' }]);
    await queued(s.page, () => activate(tabs[1]));
    const state = () => s.page.evaluate(() => [tabs.map((t) => [t.live, t.failed || '']),
      [...document.querySelectorAll('#tabs .tab')].map((e) => e.firstChild.textContent),
      $('#home').hidden, $('#failed').hidden, $('#failedWhy').textContent]);
    await s.shell.emit('signal', [2, 'crash', '']);
    await s.shell.emit('signal', [3, 'crash', 'memory']);
    await s.page.evaluate(() => queue);
    assert.deepEqual(s.shell.of('control', 'close').map((c) => c.args.id), [2, 3]);
    assert.deepEqual(await state(), [[[false, ''], [false, 'crash'], [false, 'memory']], ['Nowa karta', '⚠ A', '⚠ B'],
      true, false, 'Proces strony zakończył się awarią. Kliknij, aby wczytać ją ponownie.']);

    // The reload key loads the current one in a new view; the other, once
    // activated, shows its notice until it is clicked.
    await queued(s.page, () => shortcut('reload'));
    assert.deepEqual(s.shell.of('control', 'create').map((c) => [c.args.id, c.args.url]), [[2, 'https://t.test/a']]);
    await queued(s.page, () => activate(tabs[2]));
    assert.equal(s.shell.of('control', 'create').length, 1);
    assert.deepEqual((await state()).slice(2), [true, false,
      'Strona zajęła zbyt dużo pamięci i została zatrzymana. Kliknij, aby wczytać ją ponownie.']);
    await s.page.click('#failed');
    await s.page.evaluate(() => queue);
    assert.deepEqual(s.shell.of('control', 'create').map((c) => [c.args.id, c.args.url]), [[2, 'https://t.test/a'], [3, 'https://t.test/b']]);
    assert.deepEqual(await state(), [[[false, ''], [true, ''], [true, '']], ['Nowa karta', 't.test', 't.test'], true, true,
      'Strona zajęła zbyt dużo pamięci i została zatrzymana. Kliknij, aby wczytać ją ponownie.']);
    await s.close();
  });

  test('the automatic pass runs every 30 s, except while the window is locked', async () => {
    const s = await h.open({ clock: true, answer: (name, args) => (args.op === 'url' ? 'https://t.test/' : undefined) });
    await scene(s.page, [{ last: 0 }]);
    await s.page.evaluate(() => { lockedUI = true; });
    await s.page.clock.runFor(31000);
    await s.page.evaluate(() => queue);
    assert.equal(s.shell.of('control', 'url').length, 0);
    await s.page.evaluate(() => { lockedUI = false; });
    await s.page.clock.runFor(30000);
    await until(() => s.shell.of('control', 'close').length === 1, { what: 'the automatic pass' });
    await s.close();
  });
});

describe('area and scheduleBounds', () => {
  test('the rectangle: rounding, halves, device width, zen', async () => {
    const s = await h.open();
    const rect = (setup) => s.page.evaluate((code) => {
      $('main').style.cssText = 'position:fixed;left:100.4px;top:50.6px;width:801px;height:600px;right:auto;bottom:auto';
      new Function(code)();
      return [area(current), pair ? area(pair) : null];
    }, setup);
    assert.deepEqual(await rect(''), [[100, 51, 801, 600], null]);
    const split = 'current.live = true; pair = { id: 9, live: true };';
    assert.deepEqual(await rect(split), [[100, 51, 397, 600], [503, 51, 398, 600]]);
    assert.deepEqual(await rect('pair = null; device.value = "430";'), [[285, 51, 430, 600], null]);
    assert.deepEqual(await rect('device.value = "1024";'), [[100, 51, 801, 600], null]);
    assert.deepEqual(await rect(`${split} device.value = "430"; $('main').style.width = '8px';`), [[100, 51, 8, 600], [100, 51, 8, 600]]);
    assert.deepEqual(await rect(`${split} device.value = "430"; document.body.classList.add('zen');`),
      [[100, 51, 801, 600], [100, 51, 801, 600]]);
    await s.close();
  });

  test('a burst of layout events sends one resize; a minimised window none', async () => {
    const s = await h.open();
    await queued(s.page, () => visit('https://a.test/'));
    const frame = () => s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      .then(() => queue));
    await s.page.evaluate(() => { for (let i = 0; i < 5; i++) { dispatchEvent(new Event('resize')); scheduleBounds(); } });
    await frame();
    assert.equal(s.shell.of('control', 'resize').length, 1);
    await s.page.setViewportSize({ width: 1000, height: 700 });
    await until(() => s.shell.of('control', 'resize').length >= 2, { what: 'a real resize' });
    await frame();
    const sent = s.shell.of('control', 'resize').length;
    assert.deepEqual(s.shell.of('control', 'resize').at(-1).args.rect.slice(2), await s.page.evaluate(() => area(current).slice(2)));
    await s.page.evaluate(() => { Object.defineProperty(window, 'innerWidth', { value: 0, configurable: true }); scheduleBounds(); });
    await frame();
    assert.equal(s.shell.of('control', 'resize').length, sent);
    await s.close();
  });

  test('zen needs a live tab, ends a split, shows the page again and says how to leave', async () => {
    const s = await h.open();
    assert.deepEqual(await queued(s.page, async () => { await toggleZen(); return zen(); }), [true, false]);
    await queued(s.page, () => visit('https://a.test/'));
    await queued(s.page, () => toggleZen());
    assert.deepEqual(s.shell.calls.slice(-3).map((c) => c.args.op), ['zen', 'resize', 'show']);
    assert.equal(await s.page.textContent('#message'), 'Zen · Esc, F11 lub Ctrl+Shift+F, aby wrócić.');
    s.shell.emit('leave', null);
    await until(() => s.shell.of('control', 'exit').length === 1, { what: 'leaving zen' });
    assert.equal(await s.page.evaluate(() => queue.then(() => zen())), false);
    await s.close();
  });
});

describe('draw', () => {
  test('the strip of the current group: pinned first, prefixes, counters, star, keep box and address', async () => {
    const s = await h.open({ storage: { marks: JSON.stringify([{ url: 'https://m.test/', title: 'M', group: 'Uczelnia' },
      { url: 'https://m.test/', title: 'M', group: 'Praca' }]) } });
    const strip = await queued(s.page, () => {
      const add = (fields) => { const tab = { id: ++seq, url: '', title: '', private: false, group: 'Uczelnia', live: false,
        keep: false, last: 0, ...fields }; tabs.push(tab); return tab; };
      add({ url: 'https://a.test/', private: true, pip: true, playing: true, keep: true });
      add({ url: 'https://b.test/', title: '<b>B</b>' });
      add({ url: 'https://c.test/', pinned: true, playing: true, live: true });
      pair = add({ url: 'https://d.test/', live: true, title: 'D' });
      add({ url: 'https://e.test/', group: 'Praca' });
      current.url = 'https://m.test/';
      current.keep = true;
      draw();
      return [[...$('#tabs').children].map((e) => [e.className || e.id, e.textContent]),
        $('#asleep').textContent, $('#count').textContent, $('#star').textContent, $('#keep').checked, $('#address').value,
        $('#tabs b')];
    });
    assert.deepEqual(strip[1], [[
      ['tab', '⚑ ♫ https://c.test/×'],
      ['tab active', '◆ https://m.test/×'],
      ['tab', '◉ ▣ ◆ https://a.test/×'],
      ['tab', '☾ <b>B</b>×'],
      ['tab', '◫ D×'],
      ['plus', '+'],
    ], '4 uśpionych kart', '2 zapisanych', '★', true, 'https://m.test/', null]);
    // The label activates, "×" and a middle click close.
    await s.page.evaluate(() => [...all('#tabs .tab')].find((e) => e.textContent.startsWith('◉')).querySelector('.label').click());
    await s.page.evaluate(() => queue);
    assert.equal(await s.page.evaluate(() => current.url), 'https://a.test/');
    await s.page.evaluate(() => [...all('#tabs .tab')].find((e) => e.textContent.includes('<b>B</b>'))
      .dispatchEvent(new MouseEvent('auxclick', { button: 1, bubbles: true })));
    await s.page.evaluate(() => queue);
    assert.equal(await s.page.evaluate(() => tabs.some((t) => t.title === '<b>B</b>')), false);
    await s.close();
  });
});
