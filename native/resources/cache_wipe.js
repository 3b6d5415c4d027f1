// Empties the page origin's Cache Storage and reloads the page, or tells the
// user that this page has no usable Cache Storage.
(async () => {
  try {
    const names = await caches.keys();
    await Promise.all(names.map((name) => caches.delete(name)));
    if ((await caches.keys()).length) throw new Error('caches remain');
  } catch {
    alert('Cache Storage jest niedostępny dla tej strony.');
    return;
  }
  location.reload();
})()
