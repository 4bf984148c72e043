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
      toPage(answer);
    });
    port.onDisconnect.addListener(() => {
      port = null;
      if (!closed) closed = "the extension closed the connection";
      // Whatever the page still waits for is rejected.
      toPage({ disconnected: closed });
    });
  }
  window.addEventListener("message", (event) => {
    const data = event.data;
    if (event.source !== window || !data || data.channel !== CHANNEL || data.direction !== "to-host") return;
    if (closed) return toPage({ disconnected: closed });
    if (!port) connect();
    port.postMessage({ id: data.id, body: data.body });
  });
})();
