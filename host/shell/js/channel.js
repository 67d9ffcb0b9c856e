// The web view's message channel: texts go to the host's relay, replies come back to
// the bridge. The relay runs in a script world of its own, out of the page's reach.
(() => {
  const internals = window.__VELTRIP_INTERNALS__;
  internals.postMessage = (text) =>
    window.dispatchEvent(new CustomEvent("veltrip:ipc", { detail: String(text) }));
  window.addEventListener("veltrip:ipc-reply", (event) => internals.settle(event.detail));
  window.addEventListener("veltrip:host-event", (event) => {
    try {
      const { id, payload } = JSON.parse(event.detail);
      internals.runCallback(id, payload);
    } catch {}
  });
  window.addEventListener("veltrip:relay-ready", () => internals.transportReady());
  window.dispatchEvent(new CustomEvent("veltrip:bridge-ready"));
})();
