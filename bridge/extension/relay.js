// Carries the page's requests to the extension and the answers back. It runs beside
// the page, so the page cannot reach the extension's port itself.
(() => {
  const CHANNEL = "lumenazem-bridge";
  let port = null;
  // Once the connection is gone it stays gone for this page: a new one would be a new
  // agent, asking about the site again and knowing none of the page's objects.
  let closed = null;
  function toPage(answer) {
    window.postMessage({ channel: CHANNEL, direction: "to-page", answer }, window.location.origin);
  }
  function connect() {
    port = chrome.runtime.connect({ name: "lumenazem" });
    port.onMessage.addListener((answer) => {
      if (answer && answer.disconnected) closed = answer.disconnected;
      if (answer && answer.id === -1 && answer.error) console.warn("LumenaZem legacy page:", answer.error.description);
      toPage(answer);
    });
    port.onDisconnect.addListener(() => {
      port = null;
      if (!closed) closed = "the extension closed the connection";
      // Whatever the page still waits for is rejected.
      toPage({ disconnected: closed });
    });
  }
  // A page in a background tab must not raise the site prompt: the connection (and
  // so the prompt) waits until the page has been seen once.
  const waiting = [];
  let seen = document.visibilityState === "visible";
  function send(data) {
    if (closed) return toPage({ disconnected: closed });
    if (!port) connect();
    port.postMessage({ id: data.id, body: data.body });
  }
  document.addEventListener("visibilitychange", () => {
    if (seen || document.visibilityState !== "visible") return;
    seen = true;
    for (const data of waiting.splice(0)) send(data);
  });
  // A legacy page's script hands over its endpoint's settings as the page starts: the
  // connection opens now, shown or not, since only a site the user allowed by command
  // has that script. Only the first hand-over counts, before any page script ran.
  let legacy = false;
  document.addEventListener(
    "lumenazem-legacy",
    (event) => {
      if (legacy || typeof event.detail !== "string") return;
      legacy = true;
      event.preventDefault();
      event.stopImmediatePropagation();
      let settings = {};
      try {
        settings = JSON.parse(event.detail);
      } catch (e) {
        return;
      }
      const { port: endpointPort, secret, proof } = settings;
      send({ id: -1, body: { op: "legacy", port: endpointPort, secret, proof } });
    },
    true,
  );
  document.dispatchEvent(new CustomEvent("lumenazem-relay-ready"));
  window.addEventListener("message", (event) => {
    const data = event.data;
    if (event.source !== window || !data || data.channel !== CHANNEL || data.direction !== "to-host") return;
    // A sandboxed document (an opaque origin) is refused by the page API itself.
    if (self.origin === "null") return;
    if (!seen && !port) return void waiting.push(data);
    send(data);
  });
})();
