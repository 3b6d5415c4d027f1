// The shell's script interface, injected into the interface's top document
// only. Frames see WebKit's message handler too, but not the secret, so the
// bridge refuses them. The program writes the bridge's secret into the one
// placeholder below before it injects the script.
(() => {
  "use strict";
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.zavoBridge;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const secret = "@SECRET@";
  const listeners = new Map();
  const send = async (name, args) => {
    const text = JSON.stringify(args === undefined ? {} : args);
    const reply = await post({ secret, name: String(name), args: text === undefined ? "{}" : text });
    if (reply && reply.ok === true) return reply.value;
    throw reply && typeof reply.error === "string" ? reply.error : "Brak odpowiedzi powłoki";
  };
  const deliver = (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of [...set.values()]) {
      try { fn({ event: name, payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  const api = Object.freeze({
    invoke: (name, args) => send(name, args),
    listen: async (event, fn) => {
      const name = String(event);
      const id = await send("shell:event|listen", { event: name });
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Map()));
      set.set(id, fn);
      return () => api.unlisten(name, id);
    },
    unlisten: async (event, id) => {
      const name = String(event);
      const set = listeners.get(name);
      if (set) set.delete(id);
      await send("shell:event|unlisten", { event: name, id });
    },
  });
  const fixed = (value) => ({ value, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "zavoShell", fixed(api));
  Object.defineProperty(window, "__zavoShellDeliver", fixed(deliver));
})();
