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

// Legacy pages: the sites allowed with `lzbridge sites --allow ORIGIN --legacy` get the
// synchronous page script, registered here for those origins alone and run before any
// script of theirs. The list is asked of the host when the browser or the extension
// starts, and again as pages connect (at most every half minute).
const LEGACY_SCRIPT = "lumenazem-legacy";
let legacyAsked = 0;

async function refreshLegacySites() {
  legacyAsked = Date.now();
  let origins;
  try {
    const answer = await chrome.runtime.sendNativeMessage(HOST, { op: "legacy-sites" });
    if (!answer || !Array.isArray(answer.result)) return;
    origins = answer.result.filter((origin) => typeof origin === "string" && /^https?:\/\/[^/]+$/.test(origin));
  } catch (e) {
    return;
  }
  const registered = await chrome.scripting.getRegisteredContentScripts({ ids: [LEGACY_SCRIPT] });
  if (!origins.length) {
    if (registered.length) await chrome.scripting.unregisterContentScripts({ ids: [LEGACY_SCRIPT] });
    return;
  }
  const script = {
    id: LEGACY_SCRIPT,
    js: ["legacy_api.js"],
    matches: origins.map((origin) => origin + "/*"),
    runAt: "document_start",
    world: "MAIN",
    allFrames: false,
  };
  if (registered.length) await chrome.scripting.updateContentScripts([script]);
  else await chrome.scripting.registerContentScripts([script]);
}

chrome.runtime.onStartup.addListener(refreshLegacySites);
chrome.runtime.onInstalled.addListener(refreshLegacySites);
chrome.runtime.onConnect.addListener(() => {
  if (Date.now() - legacyAsked > 30000) refreshLegacySites();
});
refreshLegacySites();
