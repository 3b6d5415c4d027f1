// Fills one login form with a vault entry [origin, user, password] and never
// submits it. Each test that fails ends the script without a trace.
(([origin, user, password]) => {
  if (window.top !== window || location.origin !== origin || document.visibilityState !== 'visible') return;

  const tokens = (el) => (el.getAttribute('autocomplete') || '').toLowerCase().split(/\s+/);
  const rendered = (el) => el.getClientRects().length > 0;
  const editable = (el) => !el.disabled && !el.readOnly && rendered(el);

  const passwords = Array.from(document.querySelectorAll('input')).filter((el) =>
    el.type === 'password' && editable(el) && !tokens(el).includes('new-password'));
  if (passwords.length !== 1) return;
  const field = passwords[0];

  // Read through the prototype: a control named "action" or "method" would
  // shadow the form's own properties.
  const form = field.form;
  if (!form) return;
  const formGetter = (name) => Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, name).get.call(form);
  let action;
  try {
    action = new URL(formGetter('action'), document.baseURI);
  } catch {
    return;
  }
  if (action.origin !== location.origin || formGetter('method') !== 'post') return;

  const login = Array.from(form.querySelectorAll('input')).find((el) =>
    tokens(el).includes('username') || el.type === 'email' || el.type === 'text');
  if (!login || !editable(login)) return;

  if (field.value !== '' || (login.value !== '' && login.value !== user)) return;

  // The native setter bypasses a framework's own value property, so the
  // framework sees the change when the input event arrives.
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  for (const [el, value] of [[login, user], [field, password]]) {
    if (!el.isConnected || location.origin !== origin) return;
    setValue.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }
})(ARGS)
