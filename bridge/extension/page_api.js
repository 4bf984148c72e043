// The page's view of the agent: LumenaZem.create(progid) gives a promise for a
// remote object. Reading a property, calling a method or indexing records a path,
// and awaiting the path runs it in one round trip:
//   const control = await LumenaZem.create("LumenaZem.OrvakZem");
//   await control.MyCertificates.Count;
//   await control.MyCertificates.Item(1).CommonName;
//   control.LangCode = "EN";              // queued in order; a failure rejects the next await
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
    // Requests go one at a time: an answer whose id the agent could not read is the
    // answer to the one waiting.
    const id = answer.id == null && pending.size === 1 ? pending.keys().next().value : answer.id;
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
  const putFailures = new Map(); // handle -> the error of a put nobody awaited yet

  async function encode(value) {
    if (value === undefined) return { $missing: true };
    if (typeof value === "string") return checkText(value);
    if (value === null || typeof value === "boolean") return value;
    if (typeof value === "number") return value;
    if (value instanceof Date) return { $date: value.getTime() };
    const path = paths.get(value);
    if (path) {
      const target = path.steps.length ? await value : value;
      const resolved = paths.get(target);
      if (!resolved || resolved.steps.length) throw failure({ number: 0x800a000d | 0, description: "Type mismatch" });
      return { $handle: resolved.handle };
    }
    throw failure({ number: 0x800a000d | 0, description: "Type mismatch" });
  }

  function decode(value) {
    if (value && typeof value === "object") {
      if ("$handle" in value) return root(value.$handle);
      if ("$date" in value) return new Date(value.$date);
    }
    return value;
  }

  // Requests go one at a time, in the order the page made them, so that a put is
  // done (or has failed) before whatever the page does next.
  let queue = Promise.resolve();
  function enqueue(job) {
    const done = queue.then(job);
    queue = done.catch(() => {});
    return done;
  }

  function run(handle, steps) {
    return enqueue(async () => {
      const failed = putFailures.get(handle);
      if (failed) {
        putFailures.delete(handle);
        throw failed;
      }
      try {
        const encoded = [];
        for (const step of steps) {
          const name = step.name === undefined ? undefined : checkText(step.name);
          if (step.kind === "call") encoded.push({ call: name, args: await Promise.all(step.args.map(encode)) });
          else if (step.kind === "index") encoded.push({ index: await encode(step.index) });
          else if (step.kind === "put") encoded.push({ put: name, value: await encode(step.value) });
          else encoded.push({ get: name });
        }
        return decode(await request({ op: "run", handle, steps: encoded }));
      } catch (error) {
        // Nobody awaits an assignment: its failure waits for the next await on the object.
        if (steps[steps.length - 1].kind === "put") putFailures.set(handle, error);
        throw error;
      }
    });
  }

  async function* enumerate(proxy) {
    const path = paths.get(proxy);
    const target = path.steps.length ? await proxy : proxy;
    const resolved = paths.get(target);
    if (!resolved) throw failure({ number: 0x800a01c3 | 0, description: "Object not a collection" });
    const answer = await enqueue(() => request({ op: "enumerate", handle: resolved.handle }));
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
            return enqueue(() => request({ op: "release", handle }));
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
      return enqueue(() => request({ op: "create", progid: checkText(String(progid)) })).then(decode);
    },
  };
  Object.freeze(api);
  Object.defineProperty(window, "LumenaZem", { value: api, writable: false, configurable: false });
})();
