// Runs first in every document of the window: the read-only in-shell flag and the shell's
// internals object, which the later scripts fill in.
(() => {
  Object.defineProperty(window, "isVeltripShell", { value: true, enumerable: true });
  Object.defineProperty(window, "__VELTRIP_INTERNALS__", { value: {} });
})();
