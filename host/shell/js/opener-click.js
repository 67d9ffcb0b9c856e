// Links meant for a new window (target "_blank", or a Ctrl or Shift click) go to the
// desktop's default handler instead, for the four schemes the opener admits.
(() => {
  const internals = window.__VELTRIP_INTERNALS__;
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof Node && node.nodeName.toUpperCase() === "A");
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    const url = new URL(link.href);
    if (["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) {
      event.preventDefault();
      internals.invoke("plugin:opener|open_url", { url });
    }
  });
})();
