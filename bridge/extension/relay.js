// Carries the page's requests to the extension and the answers back. It runs beside
// the page, so the page cannot reach the extension's port itself.
(() => {
  const CHANNEL = "lumenazem-bridge";
  let port = null;
  function connect() {
    port = chrome.runtime.connect({ name: "lumenazem" });
    port.onMessage.addListener((answer) => {
      window.postMessage({ channel: CHANNEL, direction: "to-page", answer }, window.location.origin);
    });
    port.onDisconnect.addListener(() => {
      port = null;
    });
  }
  window.addEventListener("message", (event) => {
    const data = event.data;
    if (event.source !== window || !data || data.channel !== CHANNEL || data.direction !== "to-host") return;
    if (!port) connect();
    port.postMessage({ id: data.id, body: data.body });
  });
})();
