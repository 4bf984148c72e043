// One native host per page connection. The site's origin is what the browser says
// sent the connection, never what the page says.
const HOST = "com.lumenazem.bridge";

function senderOrigin(sender) {
  if (sender.origin) return sender.origin;
  try {
    return new URL(sender.url).origin;
  } catch (e) {
    return "";
  }
}

chrome.runtime.onConnect.addListener((port) => {
  if (port.name !== "lumenazem" || !port.sender) return;
  const origin = senderOrigin(port.sender);
  let native = null;
  port.onMessage.addListener((message) => {
    if (!message || typeof message !== "object" || typeof message.body !== "object") return;
    if (!native) {
      native = chrome.runtime.connectNative(HOST);
      native.onMessage.addListener((answer) => port.postMessage(answer));
      native.onDisconnect.addListener(() => {
        const why = chrome.runtime.lastError ? chrome.runtime.lastError.message : "the agent closed the connection";
        port.postMessage({ disconnected: why });
        port.disconnect();
      });
    }
    native.postMessage(Object.assign({}, message.body, { id: message.id, origin }));
  });
  port.onDisconnect.addListener(() => {
    if (native) native.disconnect();
  });
});
