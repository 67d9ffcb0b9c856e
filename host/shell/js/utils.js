// The shell's small utilities for page code: path separators and listener removal.
(() => {
  const internals = window.__VELTRIP_INTERNALS__;
  internals.path = Object.freeze({ sep: "/", delimiter: ":" });
  internals.unregisterListener = (event, eventId) => {
    internals.unregisterCallback(eventId);
    return internals.invoke("plugin:event|unlisten", { event, eventId });
  };
})();
