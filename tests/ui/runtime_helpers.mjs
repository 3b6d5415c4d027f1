// Brings the runtime glue up in the Chromium harness. Start-up binds and
// starts it once the tab engine calls it; until then (and for names other
// parts have not defined yet) the test puts small stand-ins in their place.

export async function bringUp(s) {
  await s.page.evaluate(async () => {
    window.__words = [];
    if (typeof side !== 'function') {
      window.side = (name) => {
        const shown = !panel.hidden && panel.dataset.name === name;
        panel.hidden = !name || shown;
        panel.dataset.name = name;
        for (const section of panel.querySelectorAll(':scope > section')) section.hidden = section.id !== name;
      };
    }
    // Shortcut words and strip redraws are recorded, not run.
    window.__draws = 0;
    window.shortcut = (word) => { window.__words.push(word); };
    window.draw = () => { window.__draws += 1; };
    if (typeof newTab !== 'function') {
      window.newTab = async (url = '', where, secret) => {
        const tab = {
          id: ++seq, url, title: '', private: secret ?? (current ? current.private : false),
          group: where ?? (current ? current.group : group.value), live: Boolean(url), keep: false, last: Date.now(),
        };
        tabs.push(tab);
        current = tab;
        return tab;
      };
    }
    if (typeof pendingUrl === 'undefined') window.pendingUrl = '';
    if (!document.getElementById('opt-hub')) bindRuntime();
  });
  if (!s.shell.listening.includes('signal')) {
    await s.page.evaluate(() => run(() => startRuntime(window.zavoShell.listen)));
  }
  await s.page.evaluate(() => queue);
}

// Sets a flag that another part may not have declared yet.
export function setFlag(page, name, value) {
  return page.evaluate(([flag, on]) => {
    if (flag === 'stageOpen') {
      if (typeof stageOpen === 'undefined') window.stageOpen = on; else stageOpen = on;
    } else if (flag === 'lockedUI') {
      lockedUI = on;
    } else if (flag === 'wizard') {
      const dialog = document.getElementById('wizard');
      if (on) dialog.show(); else dialog.close();
    }
  }, [name, value]);
}


// Puts tab records in place: [{url, live, private, group, ...}]; the first
// one with `current: true` (else the first) becomes current.
export function setTabs(page, list) {
  return page.evaluate((records) => {
    tabs.splice(0);
    for (const record of records) {
      const { current: isCurrent, ...fields } = record;
      tabs.push({ id: ++seq, url: '', title: '', private: false, group: group.value, live: false, keep: false, last: Date.now(), ...fields });
    }
    current = tabs[records.findIndex((r) => r.current)] ?? tabs[0];
    return tabs.map((tab) => tab.id);
  }, list);
}
