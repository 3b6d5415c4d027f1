'use strict';
// Runtime glue: stored switches and fields, timers, native events, window actions and closing.

// The launch address kept while the window is locked or the wizard is open.
let pendingUrl = '';


// ---------------------------------------------------------------------------
// Switches, timers, events and closing.


// ---------------------------------------------------------------------------
// Downloads panel.


// ---------------------------------------------------------------------------
// Page signals, media panel and page tools.


// ---------------------------------------------------------------------------
// Window lock.

// A lock covers the window before anything else happens, so a step that is
// refused (hiding a view, closing a picture-in-picture window) can never
// leave the window usable: it keeps the lock and its text is shown in the
// dialog, and the remaining steps still run.
async function lockWindow() {
  if (lockedUI) return;
  lockedUI = true;
  const dialog = $('#appLock');
  // Only its two buttons leave the dialog: Escape is refused, and a close
  // the engine forces anyway (repeated Escape presses) is undone.
  dialog.oncancel = (event) => event.preventDefault();
  dialog.onclose = () => { if (lockedUI) dialog.showModal(); };
  if (!dialog.open) dialog.showModal();
  const info = $('#lockedInfo');
  const step = async (fn) => {
    try {
      await fn();
    } catch (error) {
      info.textContent = typeof error === 'string' ? error : failureText(error);
    }
  };
  await step(() => {
    if (typeof stageOpen !== 'undefined' && stageOpen && typeof closeStage === 'function') return closeStage();
  });
  await step(() => {
    if (document.body.classList.contains('zen') && typeof toggleZen === 'function') return toggleZen();
  });
  await step(() => { if (typeof lockVault === 'function') lockVault(); });
  await step(() => {
    if (!$('aside').hidden && typeof side === 'function') return side('');
  });
  for (const tab of tabs) {
    if (!tab.live || !tab.pip) continue;
    await step(async () => {
      await call('pip-close', tab);
      tab.pip = false;
    });
  }
  const partner = typeof pair !== 'undefined' ? pair : null;
  for (const tab of [current, partner]) {
    if (tab && tab.live) await step(() => call('hide', tab));
  }
  await step(() => native('extras_hide'));
  await step(() => call('focus'));
}

// Only a confirmed identity opens the window; the fresh key is thrown away.
async function unlockWindow() {
  if (!lockedUI) return;
  try {
    await invoke('hello_key', { profile: owner.id, wrapped: '' });
  } catch (error) {
    $('#lockedInfo').textContent = typeof error === 'string' ? error : failureText(error);
    return;
  }
  lockedUI = false;
  $('#appLock').close();
  let failure = null;
  const step = async (fn) => {
    try {
      await fn();
    } catch (error) {
      failure ??= error;
    }
  };
  await step(() => native('extras_show'));
  if (typeof pendingUrl !== 'undefined' && pendingUrl) {
    const address = pendingUrl;
    pendingUrl = '';
    if (typeof newTab === 'function') await step(() => newTab(address, $('#group').value, false));
  }
  const partner = typeof pair !== 'undefined' ? pair : null;
  for (const tab of [partner, current]) {
    if (tab && tab.live) await step(() => call('show', tab));
  }
  if (failure !== null) throw failure;
}
