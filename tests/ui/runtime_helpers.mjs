// The runtime glue in the Chromium harness, after start-up has bound and
// started it.

export async function bringUp(s) {
  await s.page.evaluate(() => queue);
}

// Sets one of the flags that keep keys and signals away.
export function setFlag(page, name, value) {
  return page.evaluate(([flag, on]) => {
    if (flag === 'stageOpen') {
      stageOpen = on;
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
