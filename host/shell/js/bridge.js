// The invoke operation: every call gets an id and a promise that settles exactly once, when
// the host answers. Calls made before the transport is ready wait in a queue.
(() => {
  const internals = window.__VELTRIP_INTERNALS__;
  const pending = new Map();
  const queue = [];
  const callbacks = new Map();
  let nextId = 1;
  let ready = false;

  const toBase64 = (bytes) => {
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  };

  const send = (message) => internals.postMessage(JSON.stringify(message));

  internals.transportReady = () => {
    if (ready) return;
    ready = true;
    while (queue.length) send(queue.shift());
  };

  internals.settle = (text) => {
    let reply;
    try {
      reply = JSON.parse(text);
    } catch {
      return;
    }
    const entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    (reply.ok ? entry.resolve : entry.reject)(reply.value);
  };

  internals.invoke = (cmd, args = {}, options) => {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      const message = { id, cmd };
      if (args instanceof ArrayBuffer) message.bytes = toBase64(new Uint8Array(args));
      else if (ArrayBuffer.isView(args))
        message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      else message.args = args;
      if (options && options.headers) message.headers = options.headers;
      pending.set(id, { resolve, reject });
      if (ready) send(message);
      else queue.push(message);
    });
  };

  // Page listeners for events that the host emits: a callback id stands for a function.
  internals.registerCallback = (callback, once = false) => {
    const id = nextId++;
    callbacks.set(id, (payload) => {
      if (once) callbacks.delete(id);
      return callback && callback(payload);
    });
    return id;
  };
  internals.unregisterCallback = (id) => callbacks.delete(id);
  internals.runCallback = (id, payload) => {
    const callback = callbacks.get(id);
    if (callback) callback(payload);
  };
})();
