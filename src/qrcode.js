// The page's QR drawing object. The build puts the QR encoder from npm (qrcode-generator)
// in front of this file; this part draws its modules onto a canvas.
//
//   new QRCode(element, { text, width = 180, height = 180 })
//
// The text is encoded byte for byte as UTF-8, with no byte-order mark. The highest error
// correction that holds the text is used, so long addresses still fit.
(() => {
  const encoder = window.qrcode;
  // The encoder's default turns each UTF-16 unit into one byte; every text here is UTF-8.
  encoder.stringToBytes = (text) => Array.from(new TextEncoder().encode(text));

  const LEVELS = ["H", "Q", "M", "L"];
  const QUIET_ZONE = 4; // modules of white around the code, so phones find it on a dark card

  function encode(text) {
    for (const level of LEVELS) {
      const code = encoder(0, level);
      code.addData(text, "Byte");
      try {
        code.make();
        return code;
      } catch (error) {
        if (level === "L") throw new RangeError(`text too long for a QR code (${new TextEncoder().encode(text).length} bytes)`);
      }
    }
    return null;
  }

  class QRCode {
    constructor(element, options = {}) {
      const text = String(options.text ?? "");
      const width = options.width ?? 180;
      const height = options.height ?? 180;
      const dark = options.colorDark ?? "#000000";
      const light = options.colorLight ?? "#ffffff";

      const code = encode(text);
      const count = code.getModuleCount();
      const span = count + 2 * QUIET_ZONE;
      // Whole device pixels per module keep the edges sharp; CSS scales to the asked size.
      const scale = Math.max(1, Math.ceil((Math.max(width, height) * (window.devicePixelRatio || 1)) / span));
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = span * scale;
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
      canvas.setAttribute("role", "img");
      canvas.setAttribute("aria-label", text);
      const context = canvas.getContext("2d");
      context.fillStyle = light;
      context.fillRect(0, 0, canvas.width, canvas.height);
      context.fillStyle = dark;
      for (let row = 0; row < count; row++) {
        for (let col = 0; col < count; col++) {
          if (code.isDark(row, col))
            context.fillRect((col + QUIET_ZONE) * scale, (row + QUIET_ZONE) * scale, scale, scale);
        }
      }
      element.appendChild(canvas);
      this._element = element;
      this._canvas = canvas;
    }

    clear() {
      this._canvas.remove();
    }
  }

  window.QRCode = QRCode;
})();
