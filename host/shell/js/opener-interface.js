// Adds the link-opening functions to the global interface object, when there is one.
(() => {
  if (!window.veltrip) return;
  const invoke = window.veltrip.core.invoke;
  const opener = Object.freeze({
    openPath: (path, openWith) => invoke("plugin:opener|open_path", { path, with: openWith }),
    openUrl: (url, openWith) => invoke("plugin:opener|open_url", { url, with: openWith }),
    revealItemInDir: (path) =>
      invoke("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(path) ? path : [path] }),
  });
  Object.defineProperty(window, "veltrip", {
    value: Object.freeze({ ...window.veltrip, opener }),
    enumerable: true,
  });
})();
