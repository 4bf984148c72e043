// Old page scripts, unchanged, for the sites the user allowed with
// `lzbridge sites --allow ORIGIN --legacy` (the background registers this script for
// those origins alone): `new ActiveXObject(progid)`, `new Enumerator(collection)` and
// every <object classid="clsid:..."> of ours, called synchronously as such pages do.
// A page can wait synchronously only for an HTTP request, so each member access is one
// synchronous request to this page's own endpoint, which its lzbridge opens on 127.0.0.1.
//
// The endpoint must be known before the page's first script runs, yet the extension
// can only answer later: so this script picks the port and the secrets itself, now,
// and hands them to the relay at once; lzbridge binds that port or none. The page's
// first call waits until the endpoint answers with the proof, which only the page and
// its lzbridge know, so that a program holding the port is never told anything more.
(() => {
  if (self.origin === "null" || "ActiveXObject" in window) return;

  // Our own references, taken before any page script can replace them.
  const XHR = XMLHttpRequest;
  const call = Reflect.apply;
  const xhrOpen = XHR.prototype.open;
  const xhrSend = XHR.prototype.send;
  const xhrStatus = Object.getOwnPropertyDescriptor(XHR.prototype, "status").get;
  const xhrText = Object.getOwnPropertyDescriptor(XHR.prototype, "responseText").get;
  const toJson = JSON.stringify;
  const fromJson = JSON.parse;
  const now = performance.now.bind(performance);
  const dispatch = EventTarget.prototype.dispatchEvent;
  const getAttribute = Element.prototype.getAttribute;
  const setPrototypeOf = Object.setPrototypeOf;
  const getPrototypeOf = Object.getPrototypeOf;

  const E_ACCESSDENIED = 0x80070005 | 0;
  const E_INVALIDARG = 0x80070057 | 0;
  const RPC_S_SERVER_UNAVAILABLE = 0x800706ba | 0;
  const REGDB_E_CLASSNOTREG = 0x80040154 | 0;
  const TYPE_MISMATCH = 0x800a000d | 0;
  const NOT_A_COLLECTION = 0x800a01c3 | 0;

  function hex(bytes) {
    let text = "";
    for (const byte of bytes) text += (byte < 16 ? "0" : "") + byte.toString(16);
    return text;
  }
  function random(length) {
    return hex(crypto.getRandomValues(new Uint8Array(length)));
  }
  const secret = random(32);
  const proof = random(32);
  // Above the range Linux gives outgoing connections, so that it is seldom in use.
  const port = 61000 + (crypto.getRandomValues(new Uint16Array(1))[0] % 4536);
  const endpoint = "http://127.0.0.1:" + port + "/" + secret;

  // The relay cancels the event when it took the settings; whichever of us runs
  // first, the other's event completes the hand-over, before any page script.
  let handed = false;
  function hand() {
    if (handed) return;
    const event = new CustomEvent("lumenazem-legacy", { cancelable: true, detail: toJson({ port, secret, proof }) });
    handed = !call(dispatch, document, [event]);
  }
  hand();
  if (!handed) document.addEventListener("lumenazem-relay-ready", hand);

  function failure(number, description) {
    const e = new Error(description || "Error 0x" + (number >>> 0).toString(16));
    e.number = number | 0;
    e.description = description || "";
    return e;
  }

  // One synchronous request; null when it did not reach an endpoint at all.
  function post(body) {
    const xhr = new XHR();
    call(xhrOpen, xhr, ["POST", endpoint, false]);
    try {
      call(xhrSend, xhr, [toJson(body)]);
    } catch (e) {
      return null;
    }
    const status = call(xhrStatus, xhr, []);
    if (status === 0) return null;
    if (status !== 200) return { refused: status };
    try {
      return fromJson(call(xhrText, xhr, []));
    } catch (e) {
      return { refused: status };
    }
  }

  let ready = false;
  let unavailable = null;
  function connect() {
    if (ready) return;
    if (unavailable) throw failure(RPC_S_SERVER_UNAVAILABLE, unavailable);
    // lzbridge starts as the page loads: the page's first call waits for it.
    const deadline = now() + 10000;
    for (;;) {
      const answer = post({ op: "hello" });
      if (answer && answer.result === proof) {
        ready = true;
        return;
      }
      if (answer) {
        unavailable = "LumenaZem is not available to this page: another program answers at its port";
        break;
      }
      if (now() > deadline) {
        unavailable = "LumenaZem is not available to this page (is the site allowed with --legacy?)";
        break;
      }
      const pause = now() + 10;
      while (now() < pause);
    }
    throw failure(RPC_S_SERVER_UNAVAILABLE, unavailable);
  }

  function request(body) {
    connect();
    const answer = post(body);
    if (!answer) throw failure(RPC_S_SERVER_UNAVAILABLE, "LumenaZem is not available: the agent has gone");
    if (answer.refused) throw failure(E_ACCESSDENIED, "LumenaZem refused the page (was the site's permission revoked?)");
    if (answer.error) throw failure(answer.error.number, answer.error.description);
    return answer.result;
  }

  // A lone surrogate cannot travel as UTF-8.
  const wellFormed =
    typeof String.prototype.isWellFormed === "function"
      ? (text) => text.isWellFormed()
      : (text) => !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text);
  function text(value) {
    if (!wellFormed(value)) throw failure(E_INVALIDARG, "a text holds a lone surrogate (it is not well-formed UTF-16)");
    return value;
  }

  const objects = new WeakMap(); // proxy -> handle
  const proxies = new Map(); // handle -> WeakRef of its proxy, so that one object is one proxy
  const functions = new Set(); // "type\nname" of the members that are functions
  // A proxy the page dropped releases its object, so that a long page does not fill
  // the agent's table.
  const released = new FinalizationRegistry((handle) => {
    if (proxies.get(handle) && proxies.get(handle).deref()) return;
    proxies.delete(handle);
    if (!ready) return;
    const xhr = new XHR();
    call(xhrOpen, xhr, ["POST", endpoint, true]);
    call(xhrSend, xhr, [toJson({ op: "release", handle })]);
  });

  function encode(value) {
    if (value === undefined) return { $missing: true };
    if (typeof value === "string") return text(value);
    if (value === null || typeof value === "boolean" || typeof value === "number") return value;
    if (value instanceof Date) return { $date: value.getTime() };
    if (objects.has(value)) return { $handle: objects.get(value) };
    if (tags.has(value) && controls.get(value)) return { $handle: objects.get(controls.get(value)) };
    throw failure(TYPE_MISMATCH, "Type mismatch");
  }

  function decode(value) {
    if (value && typeof value === "object") {
      if ("$handle" in value) return wrap(value.$handle, value.$type || "", value.$value === true);
      if ("$date" in value) return new Date(value.$date);
    }
    return value;
  }

  function run(handle, step) {
    return decode(request({ op: "run", handle, steps: [step] }));
  }

  function method(handle, name) {
    return function (...args) {
      return run(handle, { call: name, args: args.map(encode) });
    };
  }

  function* items(handle) {
    for (const item of request({ op: "enumerate", handle }).items) yield decode(item);
  }

  function wrap(handle, type, callable) {
    const known = proxies.get(handle) && proxies.get(handle).deref();
    if (known) return known;
    // Only an object with a default member can be called (coll(1)); the others are
    // plain objects, as typeof tells a script.
    const target = callable ? function () {} : {};
    const proxy = new Proxy(target, {
      get(target, name) {
        if (typeof name === "symbol") return name === Symbol.iterator ? () => items(handle) : undefined;
        // Not a promise: awaiting an object gives the object.
        if (name === "then") return undefined;
        const key = type + "\n" + name.toLowerCase();
        if (type && functions.has(key)) return method(handle, name);
        const value = request({ op: "access", handle, name: text(name) });
        if (value && typeof value === "object" && value.$function) {
          if (type) functions.add(key);
          return method(handle, name);
        }
        return decode(value);
      },
      set(target, name, value) {
        if (typeof name === "symbol") return false;
        run(handle, { put: text(name), value: encode(value) });
        return true;
      },
      apply(target, self, args) {
        return run(handle, { call: "", args: args.map(encode) });
      },
    });
    objects.set(proxy, handle);
    proxies.set(handle, new WeakRef(proxy));
    released.register(proxy, handle);
    return proxy;
  }

  function ActiveXObject(progid) {
    if (!new.target) throw new TypeError("ActiveXObject must be called with new");
    return decode(request({ op: "create", progid: text(String(progid)) }));
  }

  // JScript's enumerator over a collection: a snapshot of its items.
  const enumerated = new WeakMap();
  function Enumerator(collection) {
    if (!new.target) return new Enumerator(collection);
    let list = [];
    if (collection !== undefined) {
      const control = tags.has(collection) ? controlOf(collection) : collection;
      if (!objects.has(control)) throw failure(NOT_A_COLLECTION, "Object is not a collection");
      list = Array.from(items(objects.get(control)));
    }
    enumerated.set(this, { list, index: 0 });
  }
  function state(enumerator) {
    const found = enumerated.get(enumerator);
    if (!found) throw failure(TYPE_MISMATCH, "Enumerator object expected");
    return found;
  }
  Enumerator.prototype.atEnd = function () {
    const s = state(this);
    return s.index >= s.list.length;
  };
  Enumerator.prototype.item = function () {
    const s = state(this);
    return s.index < s.list.length ? s.list[s.index] : undefined;
  };
  Enumerator.prototype.moveNext = function () {
    const s = state(this);
    if (s.index < s.list.length) s.index++;
  };
  Enumerator.prototype.moveFirst = function () {
    state(this).index = 0;
  };

  // <object classid="clsid:..."> of ours: the element keeps every property of its
  // own, and any other name reaches the control, created at its first use from the
  // tag's <param>s (the page's later scripts find the tag whole by then).
  const controls = new WeakMap(); // element -> control proxy, or null for a class not ours
  const tags = new WeakSet(); // the upgraded elements
  const elementPrototype = HTMLObjectElement.prototype;
  function classid(element) {
    const match = /^clsid:\{?([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\}?$/i.exec(
      call(getAttribute, element, ["classid"]) || "",
    );
    return match ? "{" + match[1].toUpperCase() + "}" : null;
  }
  function controlOf(element) {
    if (controls.has(element)) return controls.get(element);
    const params = [];
    for (const child of element.children)
      if (child.localName === "param")
        params.push([text(call(getAttribute, child, ["name"]) || ""), text(call(getAttribute, child, ["value"]) || "")]);
    let control = null;
    try {
      control = decode(request({ op: "create", classid: classid(element), params }));
    } catch (e) {
      if (e.number !== REGDB_E_CLASSNOTREG) throw e;
      setPrototypeOf(element, elementPrototype); // another maker's control: an ordinary element
      tags.delete(element);
    }
    controls.set(element, control);
    return control;
  }
  const upgraded = new Proxy(elementPrototype, {
    // So that the element still is an HTMLObjectElement to instanceof.
    getPrototypeOf() {
      return elementPrototype;
    },
    get(target, name, receiver) {
      if (typeof name === "symbol" || name in target || !tags.has(receiver)) return Reflect.get(target, name, receiver);
      const control = controlOf(receiver);
      if (!control) return Reflect.get(target, name, receiver);
      return name === "object" ? control : control[name];
    },
    set(target, name, value, receiver) {
      if (typeof name === "symbol" || name in target || !tags.has(receiver)) return Reflect.set(target, name, value, receiver);
      const control = controlOf(receiver);
      if (!control) return Reflect.set(target, name, value, receiver);
      control[name] = value;
      return true;
    },
  });
  function upgrade(node) {
    if (node instanceof HTMLObjectElement && getPrototypeOf(node) === elementPrototype && classid(node)) {
      setPrototypeOf(node, upgraded);
      tags.add(node);
    }
  }
  function upgradeAll(root) {
    if (root instanceof HTMLObjectElement) upgrade(root);
    if (root.querySelectorAll) for (const element of root.querySelectorAll("object[classid]")) upgrade(element);
  }
  // Mutation records are delivered before the parser runs the next script.
  new MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) upgradeAll(node);
  }).observe(document, { childList: true, subtree: true });
  upgradeAll(document);

  for (const [name, value] of [
    ["ActiveXObject", ActiveXObject],
    ["Enumerator", Enumerator],
  ])
    Object.defineProperty(window, name, { value, writable: false, configurable: false });
})();
