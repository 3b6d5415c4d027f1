// The runtime glue: stored switches and fields, the user's Ctrl+Alt keys,
// launch addresses, the 15-second loop and closing the program.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerQuestions, setup, storage, until } from './harness.mjs';
import { bringUp, setFlag, setTabs } from './runtime_helpers.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

const switchKeys = (page) => page.evaluate(() => Object.values(controls).flat().map(([key]) => key));
// Clicks a switch box wherever its panel is (hidden or not).
const press = (page, id) => page.evaluate((target) => { document.getElementById(target).click(); return queue; }, id);
const flip = (page, key) => press(page, 'opt-' + key);

const fieldKeys = ['ram', 'fromTime', 'toTime', 'domains', 'city', 'clockStyle', 'avatar', 'shine', 'keyMap', 'university', 'timetable'];

describe('first start', () => {
  test('writes every switch and field, exactly the eight defaults on; a second start keeps changes', async () => {
    const s = await h.open();
    await bringUp(s);
    const keys = await switchKeys(s.page);
    assert.equal(keys.length, 30);
    const first = await storage(s.page);
    for (const key of [...keys, ...fieldKeys]) assert.ok(key in first, key);
    const on = keys.filter((key) => first[key] === '1').sort();
    assert.deepEqual(on, ['autoEco', 'hub', 'island', 'keepForms', 'keepMusic', 'shield', 'suggest', 'timeGreeting']);
    assert.ok(keys.every((key) => first[key] === '1' || first[key] === '0'));
    assert.equal(first.keyMap, 's:spot,n:notes,p:private');
    assert.equal(first.domains.split('\n').length, 3);
    // The boxes show the stored state, in their containers.
    assert.equal(await s.page.locator('#privacyOptions input[type=checkbox]').count(), 10);
    assert.equal(await s.page.isChecked('#opt-shield'), true);
    await s.close();

    const changed = { ...first, shield: '0', trackTime: '1', city: 'Kraków', keyMap: 'q:notes', avatar: 'X' };
    const again = await h.open({ storage: changed });
    await bringUp(again);
    const second = await storage(again.page);
    for (const key of ['shield', 'trackTime', 'city', 'keyMap', 'avatar']) assert.equal(second[key], changed[key], key);
    assert.equal(await again.page.isChecked('#opt-shield'), false);
    assert.equal(await again.page.inputValue('#city'), 'Kraków');
    await again.close();
  });

  test('a switch change is stored, sends the policy and redraws the quick links for favicons', async () => {
    const s = await h.open();
    await bringUp(s);
    await s.page.evaluate(() => {
      window.__links = 0;
      window.renderLinks = () => { window.__links += 1; };
    });
    const before = s.shell.of('control', 'prefs').length;
    await flip(s.page, 'https');
    assert.equal((await storage(s.page)).https, '1');
    const sent = s.shell.of('control', 'prefs');
    assert.equal(sent.length, before + 1);
    assert.equal(sent.at(-1).args.prefs.https, true);
    // The next start's launch page is made under the new policy.
    assert.equal(s.shell.of('control', 'remember').at(-1).args.prefs.https, true);
    await flip(s.page, 'favicons');
    assert.equal(await s.page.evaluate(() => window.__links), 1);
    await s.close();
  });

  test('startupLock: a refused check puts the box back, stores nothing and toasts the text', async () => {
    let refuse = true;
    const s = await h.open({
      answer: (name) => { if (name === 'hello_key' && refuse) throw 'Nie potwierdzono tożsamości.'; if (name === 'hello_key') return 'a2V5'; },
    });
    await bringUp(s);
    await flip(s.page, 'startupLock');
    assert.equal(await s.page.isChecked('#opt-startupLock'), false);
    assert.equal((await storage(s.page)).startupLock, '0');
    assert.equal(await s.page.textContent('#message'), 'Nie potwierdzono tożsamości.');
    const asked = s.shell.of('hello_key');
    assert.deepEqual(asked.at(-1).args, { profile: 0, wrapped: '' });
    refuse = false;
    const held = s.shell.of('control', 'hold').length;
    await flip(s.page, 'startupLock');
    assert.equal((await storage(s.page)).startupLock, '1');
    // From now on the next start's launch page waits behind the lock.
    assert.equal(s.shell.of('control', 'hold').length, held + 1);
    await s.close();
  });
});

describe('Ctrl+Alt keys', () => {
  test('only the first exact pair counts, and nothing happens with a stage, the lock or the wizard', async () => {
    const s = await h.open({ storage: { keyMap: 'd:dev,d:notes,x :files,m:notes,s:spot' } });
    await bringUp(s);
    const { page } = s;
    const press = async (key) => {
      await page.evaluate(() => { document.activeElement?.blur(); });
      await page.keyboard.press('Control+Alt+' + key);
      return page.evaluate(() => queue.then(() => [panel.hidden, panel.dataset.name ?? '']));
    };
    assert.deepEqual(await press('d'), [true, ''], 'd:dev wins over d:notes and does nothing');
    assert.deepEqual(await press('x'), [true, ''], 'a blank before the colon never matches');
    assert.deepEqual(await press('m'), [false, 'notes']);
    assert.deepEqual(await press('m'), [true, 'notes'], 'a second press closes the panel');
    // The word spot opens Spotlight with the keys in its field.
    assert.deepEqual(await press('s'), [false, 'spotlight']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'spotInput');
    await page.evaluate(() => run(() => side('')));
    for (const flag of ['stageOpen', 'lockedUI', 'wizard']) {
      await setFlag(page, flag, true);
      for (const key of ['m', 's']) {
        const [hidden] = await press(key);
        assert.equal(hidden, true, flag + ' ' + key);
      }
      await setFlag(page, flag, false);
    }
    await s.close();
  });
});

describe('launch addresses', () => {
  test('while locked the later address waits; unlocked, one arrives in a new tab of the current group', async () => {
    const s = await h.open();
    await bringUp(s);
    const { page } = s;
    await setTabs(page, [{ url: 'https://a.test/', live: true, group: 'Praca' }]);
    await setFlag(page, 'lockedUI', true);
    await s.shell.emit('external', 'https://one.test/');
    await s.shell.emit('external', 'https://two.test/');
    assert.equal(await page.evaluate(() => queue.then(() => [pendingUrl, tabs.length])).then((v) => v.join()), 'https://two.test/,1');
    await setFlag(page, 'lockedUI', false);
    await s.shell.emit('external', 'https://three.test/');
    const opened = await page.evaluate(() => queue.then(() => tabs.map((tab) => [tab.url, tab.group, tab.private])));
    assert.deepEqual(opened.at(-1), ['https://three.test/', 'Praca', false]);
    assert.equal(opened.length, 2);
    await s.close();
  });
});

describe('the 15-second loop', () => {
  test('the first tick counts as a minute change; site time counts only for a visible live ordinary tab', async () => {
    const s = await h.open({ clock: { time: new Date(2026, 2, 2, 10, 0, 0) }, storage: { trackTime: '1' } });
    await bringUp(s);
    const { page } = s;
    await page.clock.pauseAt(new Date(2026, 2, 2, 10, 0, 5));
    await page.evaluate(() => {
      window.__home = 0;
      window.updateHome = () => { window.__home += 1; };
    });
    await setTabs(page, [{ url: 'https://site.test/a', live: true }]);
    const tick = async () => {
      await page.clock.runFor(15000);
      return page.evaluate(() => queue.then(() => JSON.parse(localStorage.getItem('activity') ?? '{}')['site.test'] ?? 0));
    };
    assert.equal(await tick(), 15);
    assert.deepEqual(await page.evaluate(() => [window.__home, lastMinute]), [1, 0]);

    const cases = [
      ['private tab', () => { current.private = true; }, () => { current.private = false; }],
      ['sleeping tab', () => { current.live = false; }, () => { current.live = true; }],
      ['stage open', () => { if (typeof stageOpen === 'undefined') window.stageOpen = true; else stageOpen = true; },
        () => { if (typeof stageOpen === 'undefined') window.stageOpen = false; else stageOpen = false; }],
      ['hidden page', () => { Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true }); },
        () => { delete document.visibilityState; }],
      ['window locked', () => { lockedUI = true; }, () => { lockedUI = false; }],
    ];
    let expected = 15;
    for (const [what, set, reset] of cases) {
      await page.evaluate(set);
      assert.equal(await tick(), expected, what);
      await page.evaluate(reset);
    }
    expected += 15;
    assert.equal(await tick(), expected);
    await s.close();
  });

  test('activityDay rolls over: the first counted tick of a new day starts afresh', async () => {
    const s = await h.open({
      clock: true,
      storage: { trackTime: '1', activityDay: 'Mon Jan 01 2001', activity: '{"site.test":600,"old.test":45,"bad.test":"x"}' },
    });
    await bringUp(s);
    const { page } = s;
    await page.clock.pauseAt(Date.now() + 1000);
    await setTabs(page, [{ url: 'https://site.test/', live: true }]);
    await page.clock.runFor(15000);
    const stored = await page.evaluate(() => queue.then(() => [localStorage.getItem('activityDay'), localStorage.getItem('activity')]));
    assert.deepEqual(stored, [await page.evaluate(() => new Date().toDateString()), '{"site.test":15}']);
    await s.close();
  });

  test('battery economy runs under its conditions; the meter timer only while the control centre shows', async () => {
    const s = await h.open({ clock: true, storage: { autoEco: '0', ram: '0' } });
    await bringUp(s);
    const { page } = s;
    await page.clock.pauseAt(Date.now() + 1000);
    await page.evaluate(() => {
      window.__energy = 0;
      window.__meter = 0;
      window.energy = async () => { window.__energy += 1; };
      window.meter = async () => { window.__meter += 1; return { mb: 1 }; };
    });
    const counts = () => page.evaluate(() => queue.then(() => [window.__energy, window.__meter]));
    await page.clock.runFor(15000);
    assert.deepEqual(await counts(), [0, 0]);
    await page.evaluate(() => { localStorage.setItem('ram', '512'); });
    await page.clock.runFor(15000);
    assert.equal((await counts())[0], 1);
    await page.evaluate(() => { side('controlCenter'); });
    const [, before] = await counts();
    await page.clock.runFor(4000);
    assert.equal((await counts())[1], before + 1);
    await setFlag(page, 'lockedUI', true);
    await page.clock.runFor(4000);
    assert.equal((await counts())[1], before + 1);
    await s.close();
  });
});

describe('the loop at idle', () => {
  test('a tick asks the power state once; later ticks ask the shell nothing, and a reported change counts at once', async () => {
    const s = await h.open({ clock: true, storage: { autoEco: '1', ram: '0' }, answer: (name) => (name === 'power' ? [1, 100] : undefined) });
    await bringUp(s);
    const { page } = s;
    await page.clock.pauseAt(Date.now() + 1000);
    const tick = () => page.clock.runFor(15000).then(() => page.evaluate(() => queue.then(() => [ecoBattery, $('#release').title])));
    assert.ok(!s.shell.listening.includes('power'), 'start-up subscribes to no reports');
    assert.deepEqual(await tick(), [false, 'Bateria 100%']);
    assert.equal(s.shell.of('power').length, 1);
    const calls = s.shell.calls.length;
    for (let i = 0; i < 4; ++i) assert.deepEqual(await tick(), [false, 'Bateria 100%']);
    assert.deepEqual(s.shell.calls.slice(calls), [], 'nothing asked of the shell over a minute of ticks');

    const now = () => page.evaluate(() => queue.then(() => [ecoBattery, $('#release').title]));
    await s.shell.emit('power', [0, 64]);
    assert.deepEqual(await now(), [true, 'Bateria 64%']);
    await s.shell.emit('power', 'not a state');
    assert.deepEqual(await tick(), [true, 'Bateria 64%']);
    // Locked, a report waits for the first tick after the unlock.
    await setFlag(page, 'lockedUI', true);
    await s.shell.emit('power', [1, 65]);
    assert.deepEqual(await now(), [true, 'Bateria 64%']);
    await setFlag(page, 'lockedUI', false);
    assert.deepEqual(await tick(), [false, 'Bateria 65%']);
    // With the economy and the budget off, a report changes nothing on screen.
    await page.evaluate(() => { store.autoEco = '0'; });
    await s.shell.emit('power', [0, 20]);
    assert.deepEqual(await now(), [false, 'Bateria 65%']);
    assert.equal(s.shell.of('power').length, 1);
    assert.deepEqual(s.shell.listening.filter((event) => event === 'power'), ['power']);
    await s.close();
  });
});

describe('closing', () => {
  test('with erase on and a folder refusing "clear", the program stays open', async () => {
    const s = await h.open({
      storage: { erase: '1' },
      answer: (name, args) => { if (name === 'control' && args.op === 'clear' && args.prefs.noAddon) throw 'Nie można wyczyścić'; },
    });
    await bringUp(s);
    await s.page.evaluate(() => run(killWindow));
    assert.equal(s.shell.of('device_action').filter((c) => c.args.action === 'exit').length, 0);
    assert.equal(await s.page.textContent('#message'), 'Nie można wyczyścić');
    // Both folders were still asked, and the throw-away views closed.
    assert.deepEqual(s.shell.of('control').filter((c) => ['create', 'clear', 'close'].includes(c.args.op)).map((c) => c.args.op),
      ['create', 'clear', 'close', 'create', 'clear', 'close']);
    await s.close();
  });

  test('an edited form asks first; erase off exits at once', async () => {
    const s = await h.open();
    await bringUp(s);
    const asked = answerQuestions(s.page, false);
    await setTabs(s.page, [{ url: 'https://a.test/', live: true, dirty: true }]);
    await s.page.evaluate(() => run(killWindow));
    assert.deepEqual(asked, ['W kartach mogą być niezapisane formularze. Zamknąć?']);
    const exits = () => s.shell.of('device_action').filter((c) => c.args.action === 'exit').length;
    assert.equal(exits(), 0);
    await s.page.evaluate(() => { tabs[0].dirty = false; return run(killWindow); });
    assert.equal(exits(), 1);
    assert.equal(s.shell.of('control', 'clear').length, 0);
    await s.close();
  });
});

describe('buttons', () => {
  test('the caption, the drag area and the update button', async () => {
    const s = await h.open({
      answer: (name, args) => { if (name === 'device_action' && args.action === 'update') throw 'Ta kompilacja nie ma klucza ani serwera aktualizacji.'; },
    });
    await bringUp(s);
    const { page } = s;
    const asked = answerQuestions(page);
    const actions = () => s.shell.of('device_action').map((c) => c.args.action).filter((action) => action !== 'args');
    await page.click('#minimize');
    await page.click('#maximize');
    await page.evaluate(() => queue);
    assert.deepEqual(actions(), ['min', 'max']);
    const box = await page.locator('#dragArea').boundingBox();
    await page.mouse.move(box.x + 5, box.y + 5);
    await page.mouse.down();
    await page.mouse.move(box.x + 6, box.y + 6);
    await page.mouse.move(box.x + 40, box.y + 20);
    await page.mouse.up();
    await until(() => actions().length === 3);
    assert.equal(actions()[2], 'drag', 'a press that moves drags the window, once');
    await page.mouse.dblclick(box.x + 5, box.y + 5);
    await until(() => actions().length === 4);
    assert.deepEqual(actions().slice(3), ['max'], 'a double click maximises and moves nothing');
    await page.mouse.click(box.x + 5, box.y + 5, { button: 'right' });
    await page.evaluate(() => queue);
    assert.equal(actions().length, 4);
    await press(page, 'checkUpdate');
    assert.deepEqual(asked, ['Sprawdzić i zainstalować dostępną podpisaną aktualizację?']);
    assert.equal(await page.textContent('#message'), 'Ta kompilacja nie ma klucza ani serwera aktualizacji.');
    await s.close();
  });

  test('cleaning local data empties history, statistics and the reading list', async () => {
    const s = await h.open({ storage: { visits: '[{"url":"https://a.test/","at":1}]', activity: '{"a.test":15}', offline: '[{"url":"https://a.test/","text":"x","title":"A"}]' } });
    await bringUp(s);
    answerQuestions(s.page);
    await press(s.page, 'cleanLocal');
    const after = await storage(s.page);
    assert.deepEqual([after.visits, after.activity, after.offline], ['[]', '{}', '[]']);
    assert.equal(await s.page.textContent('#message'), 'Wyczyszczono dane lokalne');
    await s.close();
  });
});
