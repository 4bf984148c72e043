// The page's view of the agent: LumenaZem.create(progid) gives a promise for a
// remote object. Reading a property, calling a method or indexing records a path,
// and awaiting the path runs it in one round trip:
//   const control = await LumenaZem.create("LumenaZem.OrvakZem");
//   await control.MyCertificates.Count;
//   await control.MyCertificates.Item(1).CommonName;
//   control.LangCode = "EN";              // sent at once, in order; a failure rejects the next await
//   for await (const c of control.MyCertificates) console.log(await c.CommonName);
(() => {
  const CHANNEL = "lumenazem-bridge";
  const E_ACCESSDENIED = 0x80070005 | 0;
  const E_INVALIDARG = 0x80070057 | 0;
  const pending = new Map();
  let nextId = 1;
  // A sandboxed document has an opaque origin: no site to name, and no answer could
  // reach it. Every call is refused here, without asking anyone.
  const opaque = self.origin === "null";

  // A lone surrogate cannot travel as UTF-8: such a text is refused before it is sent.
  const wellFormed =
    typeof String.prototype.isWellFormed === "function"
      ? (text) => text.isWellFormed()
      : (text) => !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text);
  function checkText(text) {
    if (!wellFormed(text))
      throw failure({ number: E_INVALIDARG, description: "a text holds a lone surrogate (it is not well-formed UTF-16)" });
    return text;
  }

  function failure(error) {
    const e = new Error(error.description || "Error 0x" + ((error.number >>> 0).toString(16)));
    e.number = error.number;
    e.description = error.description || "";
    return e;
  }

  window.addEventListener("message", (event) => {
    const data = event.data;
    if (event.source !== window || !data || data.channel !== CHANNEL || data.direction !== "to-page") return;
    const answer = data.answer || {};
    if (answer.disconnected) {
      const error = failure({ number: 0x800706ba | 0, description: "LumenaZem is not available: " + answer.disconnected });
      for (const waiter of pending.values()) waiter.reject(error);
      pending.clear();
      return;
    }
    // The host answers in the order it was asked: an answer whose id it could not
    // read is the answer to the oldest request still waiting.
    const id = answer.id == null && pending.size ? pending.keys().next().value : answer.id;
    const waiter = pending.get(id);
    if (!waiter) return;
    pending.delete(id);
    if (answer.error) waiter.reject(failure(answer.error));
    else waiter.resolve(answer.result);
  });

  function request(body) {
    if (opaque)
      return Promise.reject(
        failure({ number: E_ACCESSDENIED, description: "LumenaZem is not available to a sandboxed page (an opaque origin)" }),
      );
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      window.postMessage({ channel: CHANNEL, direction: "to-host", id, body }, window.location.origin);
    });
  }

  const paths = new WeakMap(); // proxy -> { handle, steps }
  const roots = new Map(); // handle -> proxy, so one object is one proxy

  async function encode(value) {
    if (value === undefined) return { $missing: true };
    if (typeof value === "string") return checkText(value);
    if (value === null || typeof value === "boolean") return value;
    if (typeof value === "number") return value;
    if (value instanceof Date) return { $date: value.getTime() };
    if (value instanceof Promise) value = await value;
    const path = paths.get(value);
    if (path && !path.steps.length) return { $handle: path.handle };
    throw failure({ number: 0x800a000d | 0, description: "Type mismatch" });
  }

  function decode(value) {
    if (value && typeof value === "object") {
      if ("$handle" in value) return root(value.$handle);
      if ("$date" in value) return new Date(value.$date);
    }
    return value;
  }

  // Requests are sent as soon as the page makes them, in that order, without waiting
  // for earlier answers; the host runs and answers them in the same order. Only a
  // request whose arguments are still on their way (a path given as an argument)
  // holds back the ones after it until it is sent.
  let sending = Promise.resolve();
  function send(prepare) {
    const sent = sending.then(prepare).then((body) => ({ answer: request(body) }));
    sending = sent.catch(() => {});
    return sent.then((s) => s.answer);
  }

  // Nobody awaits an assignment, so its failure is handed to the next request on the
  // same object: that request is sent all the same, and its answer becomes the
  // assignment's failure if the assignment failed.
  const lastPut = new Map(); // handle -> the answer of its latest put nobody took over yet

  function run(handle, steps) {
    const put = steps[steps.length - 1].kind === "put";
    const before = lastPut.get(handle);
    lastPut.delete(handle);
    // Paths given as arguments are asked for first, so they are sent before this one.
    const argumentValues = steps.map((step) => {
      if (step.kind === "call") return step.args.map(start);
      if (step.kind === "index") return [start(step.index)];
      if (step.kind === "put") return [start(step.value)];
      return [];
    });
    const answer = send(async () => {
      const encoded = [];
      for (let i = 0; i < steps.length; ++i) {
        const step = steps[i];
        const values = await Promise.all(argumentValues[i].map(encode));
        const name = step.name === undefined ? undefined : checkText(step.name);
        if (step.kind === "call") encoded.push({ call: name, args: values });
        else if (step.kind === "index") encoded.push({ index: values[0] });
        else if (step.kind === "put") encoded.push({ put: name, value: values[0] });
        else encoded.push({ get: name });
      }
      return { op: "run", handle, steps: encoded };
    });
    const own = answer.then(decode);
    own.catch(() => {}); // a put's failure is reported through the next request instead
    if (put) lastPut.set(handle, own);
    if (!before) return own;
    return Promise.allSettled([own, before]).then(([mine, earlier]) => {
      if (earlier.status === "rejected") throw earlier.reason;
      if (mine.status === "rejected") throw mine.reason;
      return mine.value;
    });
  }

  // A path given as an argument is run now, ahead of the request it is part of.
  function start(value) {
    const path = paths.get(value);
    if (path && path.steps.length) return run(path.handle, path.steps);
    return value;
  }

  async function* enumerate(proxy) {
    const path = paths.get(proxy);
    const target = path.steps.length ? await proxy : proxy;
    const resolved = paths.get(target);
    if (!resolved) throw failure({ number: 0x800a01c3 | 0, description: "Object not a collection" });
    const answer = await send(() => ({ op: "enumerate", handle: resolved.handle }));
    for (const item of answer.items) yield decode(item);
  }

  function make(handle, steps) {
    const proxy = new Proxy(function () {}, {
      get(target, property) {
        if (typeof property === "symbol") {
          if (property === Symbol.asyncIterator) return () => enumerate(proxy);
          return undefined;
        }
        // A bare object is no promise, so that awaiting it gives the object itself.
        if (property === "then") {
          if (!steps.length) return undefined;
          return (resolve, reject) => run(handle, steps).then(resolve, reject);
        }
        if (!steps.length && property === "release") {
          return () => {
            roots.delete(handle);
            return send(() => ({ op: "release", handle }));
          };
        }
        // coll[1] is the collection's default member with that argument, as coll(1) is.
        if (/^[0-9]+$/.test(property)) return make(handle, steps.concat([{ kind: "index", index: Number(property) }]));
        return make(handle, steps.concat([{ kind: "get", name: property }]));
      },
      set(target, property, value) {
        run(handle, steps.concat([{ kind: "put", name: String(property), value }])).catch(() => {});
        return true;
      },
      apply(target, self, args) {
        const last = steps[steps.length - 1];
        // control(1) and coll.Item(1) alike: a bare object's call is its default member.
        if (!last || last.kind !== "get") return make(handle, steps.concat([{ kind: "call", name: "", args }]));
        return make(handle, steps.slice(0, -1).concat([{ kind: "call", name: last.name, args }]));
      },
    });
    paths.set(proxy, { handle, steps });
    return proxy;
  }

  function root(handle) {
    let proxy = roots.get(handle);
    if (!proxy) {
      proxy = make(handle, []);
      roots.set(handle, proxy);
    }
    return proxy;
  }

  const api = {
    create(progid) {
      return send(() => ({ op: "create", progid: checkText(String(progid)) })).then(decode);
    },
  };
  Object.freeze(api);
  Object.defineProperty(window, "LumenaZem", { value: api, writable: false, configurable: false });
})();
