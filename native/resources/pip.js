// Toggles picture-in-picture for the page's most likely video. Run through
// DevTools with a user gesture; its promise settles to {ok, active} or
// {ok: false, error}.
(async () => {
  const errors = {
    NotAllowedError: 'Odtwarzacz wymaga aktywacji użytkownika.',
    NotSupportedError: 'WebView2 lub odtwarzacz nie obsługuje tego trybu.',
    InvalidStateError: 'Film nie jest jeszcze gotowy albo blokuje PiP.',
    SecurityError: 'Witryna nie zezwala na obraz w obrazie.',
  };
  try {
    if (document.pictureInPictureElement) {
      await document.exitPictureInPicture();
      return { ok: true, active: false };
    }
    if (!document.pictureInPictureEnabled) {
      return { ok: false, error: 'Obraz w obrazie jest niedostępny w tym odtwarzaczu.' };
    }
    // A playing video outranks any visible one; among equals the larger box wins.
    const rank = (v) => {
      let r = !v.paused && !v.ended ? 1e12 : 0;
      const box = v.getBoundingClientRect();
      if (box.width > 0 && box.height > 0) r += 1e10 + Math.min(box.width * box.height, 1e9);
      return r;
    };
    const candidates = Array.from(document.querySelectorAll('video'))
      .filter((v) => v.readyState >= 1 && v.videoWidth > 0 && !v.disablePictureInPicture
        && typeof v.requestPictureInPicture === 'function')
      .map((v) => ({ v, r: rank(v) }))
      .sort((a, b) => b.r - a.r);
    if (!candidates.length) {
      return { ok: false, error: 'Uruchom film. Ta strona może blokować PiP lub używać osadzonego odtwarzacza.' };
    }
    await candidates[0].v.requestPictureInPicture();
    return { ok: true, active: !!document.pictureInPictureElement };
  } catch (e) {
    const name = e && typeof e === 'object' ? e.name : '';
    return { ok: false, error: Object.hasOwn(errors, name) ? errors[name] : 'Nie można otworzyć pływającego filmu.' };
  }
})()
