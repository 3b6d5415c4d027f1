// Zavo page bridge: injected at document start into the top document of every
// tab, in a script world of its own, so the page's scripts can neither read the
// bridge host nor replace these functions. It reports to the browser by
// navigating the top document to the tab's bridge host, which never resolves;
// the navigation hook cancels that navigation and turns it into a "signal".
(() => {
  if (window.top !== window) return;

  const bridgeHost = 'zavo-bridge.invalid';
  const prefs = __ZAVO_PREFS__;

  let changed = false;
  let playing = false;
  let previous = '';
  let drag = null;

  // Cuts text to at most max UTF-16 units without splitting a surrogate pair,
  // and replaces lone surrogates by U+FFFD: encodeURIComponent throws on a lone
  // surrogate, which would lose the whole message.
  const cut = (text, max) => {
    let s = String(text);
    if (s.length > max) {
      let end = max;
      const last = s.charCodeAt(end - 1);
      if (last >= 0xd800 && last <= 0xdbff) end -= 1;
      s = s.slice(0, end);
    }
    return s.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
  };

  const send = (kind, data = '') => {
    location.href = 'https://' + bridgeHost + '/' + kind + '?v=' + encodeURIComponent(cut(data, 32000));
  };

  const media = () => Array.from(document.querySelectorAll('video, audio'));

  // Status: "<media playing>,<form edited>", sent only when it changes.
  const state = () => {
    playing = media().some((m) => !m.paused && !m.ended);
    const value = (playing ? '1' : '0') + ',' + (changed ? '1' : '0');
    if (value === previous) return;
    previous = value;
    send('status', value);
  };

  addEventListener('input', (e) => {
    if (!e.isTrusted || changed) return;
    changed = true;
    state();
  }, true);
  addEventListener('submit', () => {
    changed = false;
    state();
  }, true);
  for (const type of ['play', 'pause', 'ended']) {
    addEventListener(type, () => setTimeout(state, 50), true);
  }

  // Keyboard shortcuts with Ctrl: [without Shift, with Shift]; null does nothing.
  // Ctrl+Tab never reaches the page: native code claims it first.
  const ctrlKeys = {
    ' ': ['spot', 'spot'],
    f: [null, 'zen'],
    y: [null, 'pip'],
    a: [null, 'desk'],
    d: [null, 'later'],
    t: ['new', 'reopen'],
    w: ['close', 'close'],
    l: ['address', 'address'],
    r: ['reload', 'reload'],
    p: [null, 'private'],
    j: ['files', 'files'],
    b: [null, 'bar'],
  };
  const plainKeys = { f12: 'dev', f11: 'zen' };

  addEventListener('keydown', (e) => {
    if (!e.isTrusted || e.repeat || e.altKey || e.metaKey) return;
    const k = String(e.key).toLowerCase();
    if (k === 'escape' && window.__zavoZen && !e.ctrlKey && !e.shiftKey) {
      send('zen-exit');
      return;
    }
    let word = null;
    if (e.ctrlKey) {
      const entry = Object.hasOwn(ctrlKeys, k) ? ctrlKeys[k] : null;
      if (entry) word = entry[e.shiftKey ? 1 : 0];
    } else if (Object.hasOwn(plainKeys, k)) {
      word = plainKeys[k];
    }
    if (!word) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    send(word);
  }, true);

  // Right-button gestures: the distance from the press to the context menu
  // decides, so they need an engine that raises "contextmenu" when the button
  // is released. Where it comes at the press (WebKitGTK, Chromium on Linux)
  // the distance is 0 and the menu opens as usual; the WebKitGTK page view
  // measures such drags itself and signals them with the same rule.
  if (prefs.gestures) {
    addEventListener('mousedown', (e) => {
      if (e.isTrusted && e.button === 2) drag = { x: e.clientX, y: e.clientY };
    }, true);
    addEventListener('contextmenu', (e) => {
      if (!drag || !e.isTrusted) return;
      const dx = e.clientX - drag.x;
      const dy = e.clientY - drag.y;
      drag = null;
      if (Math.max(Math.abs(dx), Math.abs(dy)) < 65) return;
      e.preventDefault();
      if (Math.abs(dx) > Math.abs(dy)) send(dx < 0 ? 'back' : 'forward');
      else send(dy < 0 ? 'new' : 'reload');
    }, true);
  }

  const ready = () => {
    if (prefs.shield && document.head) {
      const style = document.createElement('style');
      style.textContent = 'ins.adsbygoogle, iframe[src*="doubleclick.net"], [id^="google_ads_iframe"], '
        + '[data-ad-slot], ytd-ad-slot-renderer { display: none !important; }';
      document.head.appendChild(style);
    }
    if (prefs.denyCookies) {
      const refuse = () => {
        const button = document.querySelector(
          '#onetrust-reject-all-handler, #CybotCookiebotDialogBodyButtonDecline, #didomi-notice-disagree-button');
        if (button) button.click();
      };
      setTimeout(refuse, 850);
      setTimeout(refuse, 3200);
    }
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
  else ready();

  document.addEventListener('enterpictureinpicture', () => send('pip-state', '1'), true);
  document.addEventListener('leavepictureinpicture', () => send('pip-state', '0'), true);

  if (prefs.autoPip) {
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden || document.pictureInPictureElement || !document.pictureInPictureEnabled) return;
      const video = Array.from(document.querySelectorAll('video')).find((v) =>
        !v.paused && !v.ended && !v.disablePictureInPicture && typeof v.requestPictureInPicture === 'function');
      if (!video) return;
      try {
        video.requestPictureInPicture().catch(() => {});
      } catch {
        // A refusal leaves the video where it is.
      }
    });
  }

  window.__zavoCommand = (op, arg) => {
    const all = media();
    const v = all.find((m) => !m.paused) || all[0];
    switch (op) {
      case 'source':
        send('source', cut(document.documentElement ? document.documentElement.outerHTML : '', 30000));
        return;
      case 'selection':
      case 'translate':
        send(op, String(getSelection() ?? ''));
        return;
      case 'offline':
        send('offline', document.body ? document.body.innerText : '');
        return;
      case 'print':
        print();
        return;
    }
    if (!v) return;
    switch (op) {
      case 'mute':
        v.muted = !v.muted;
        break;
      case 'play':
        if (v.paused) {
          const started = v.play();
          if (started) started.catch(() => {});
        } else {
          v.pause();
        }
        break;
      case 'volume':
        v.volume = Math.min(1, Math.max(0, Number(arg) / 100 || 0));
        break;
    }
  };
})();
