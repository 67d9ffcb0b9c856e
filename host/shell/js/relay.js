// Runs in the host's own script world of the top frame only, so page scripts and frames
// can neither reach the host's message handler nor say where their call came from.
(() => {
  const handler = window.webkit.messageHandlers.veltrip;
  const reply = (text) =>
    window.dispatchEvent(new CustomEvent("veltrip:ipc-reply", { detail: text }));

  window.addEventListener("veltrip:ipc", (event) => {
    if (typeof event.detail !== "string") return;
    let id = null;
    try {
      id = JSON.parse(event.detail).id;
    } catch {}
    handler
      .postMessage({ origin: location.origin, href: location.href, message: event.detail })
      .then(
        (answer) => reply(answer),
        (error) => reply(JSON.stringify({ id, ok: false, value: String(error && error.message) })),
      );
  });
  // Host events for page listeners travel the same way back.
  window.__veltripRelayEmit = (text) =>
    window.dispatchEvent(new CustomEvent("veltrip:host-event", { detail: text }));

  const announce = () => window.dispatchEvent(new CustomEvent("veltrip:relay-ready"));
  window.addEventListener("veltrip:bridge-ready", announce);
  announce();
})();
