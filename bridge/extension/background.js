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

// A text with a lone surrogate cannot reach the host intact (the page API refuses
// such texts already; this is for anything else that reaches the port).
function wellFormed(value, depth = 0) {
  if (depth > 64) return false;
  if (typeof value === "string")
    return typeof value.isWellFormed === "function"
      ? value.isWellFormed()
      : !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(value);
  if (value && typeof value === "object")
    return Object.keys(value).every((key) => wellFormed(key, depth + 1) && wellFormed(value[key], depth + 1));
  return true;
}

function refusal(id, number, description) {
  return { id, error: { number: number | 0, description } };
}

chrome.runtime.onConnect.addListener((port) => {
  if (port.name !== "lumenazem" || !port.sender) return;
  const origin = senderOrigin(port.sender);
  // A sandboxed document, or anything but a web page: never passed on.
  const servable = /^https?:\/\//.test(origin);
  let native = null;
  port.onMessage.addListener((message) => {
    if (!message || typeof message !== "object" || typeof message.body !== "object" || !message.body) return;
    const id = Number.isSafeInteger(message.id) ? message.id : null;
    if (!servable)
      return port.postMessage(refusal(id, 0x80070005, "LumenaZem is not available to a sandboxed page (an opaque origin)"));
    if (!wellFormed(message.body))
      return port.postMessage(refusal(id, 0x80070057, "a text holds a lone surrogate (it is not well-formed UTF-16)"));
    if (!native) {
      native = chrome.runtime.connectNative(HOST);
      native.onMessage.addListener((answer) => port.postMessage(answer));
      native.onDisconnect.addListener(() => {
        const why = chrome.runtime.lastError ? chrome.runtime.lastError.message : "the agent closed the connection";
        port.postMessage({ disconnected: why });
        port.disconnect();
      });
    }
    // The id first, so that the host reads it before anything it might fail to parse
    // (a browser that sorts the keys puts only the numeric "handle" before it).
    const request = { id, origin };
    for (const key of Object.keys(message.body)) if (key !== "id" && key !== "origin") request[key] = message.body[key];
    native.postMessage(request);
  });
  port.onDisconnect.addListener(() => {
    if (native) native.disconnect();
  });
});
