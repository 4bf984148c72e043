// A token's certificate among MyCertificates, linked to the token provider, and
// SignMessageByKey with its container: the PIN asked once, through the scripted
// responder; a token that is not there fails with the smart-card error.
// setup: sh {here}/../support/token_setup.sh {profile}
// ui: scripted
// ui-answers: PIN:1234
/* expect:
LZ Token User: CSP "LumenaZem Token Provider" container true
signatures: 512 512 same true
missing token: -2146435060 0x8010000c crypt acquire context err.
--- shown ---
{"kind":"pin","owner":null,"caption":"LZ Test Token","text":"lzscript","answer":1}
*/
var control = new ActiveXObject("LumenaZem.OrvakZemExt");
var container = "";
for (var e = new Enumerator(control.MyCertificates); !e.atEnd(); e.moveNext()) {
    var c = e.item();
    if (c.CSP != "LumenaZem Token Provider") continue;
    container = c.KeyContainer;
    WScript.Echo(c.CommonName + ": CSP \"" + c.CSP + "\" container " + /^token:[0-9a-f]+:4c5a01$/.test(container));
}
var first = control.SignMessageByKey("LumenaZem Token Provider", container, 2, "message", 8);
var second = control.SignMessageByKey("LumenaZem Token Provider", container, 2, "message", 8);
WScript.Echo("signatures:", first.length, second.length, "same", first === second);
try {
    control.SignMessageByKey("LumenaZem Token Provider", "token:0000000000000000:4c5a01", 2, "message", 8);
    WScript.Echo("missing token: no error");
} catch (x) {
    WScript.Echo("missing token:", x.number, "0x" + (x.number >>> 0).toString(16), x.description);
}
