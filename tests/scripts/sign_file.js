// SignFile and SignFileEx from a script outside a browser: the default attached
// Base64 signature, a detached one that VerifySignature accepts with the file's
// text, the written forms that openssl verifies, the open dialog for an empty name,
// and the failures.
// ui: scripted
// ui-answers: /tmp/lz-sign-file-test/data.txt CANCEL
// setup: {here}/fixture_certificate.sh {bin} ROOT root "/CN=File Root" 1
// setup: {here}/fixture_certificate.sh {bin} --ca root CA inter "/CN=File CA" 2
// setup: {here}/signer_fixture.sh {bin} inter signer "/CN=File Signer" 0x2b
// setup: rm -rf /tmp/lz-sign-file-test && mkdir /tmp/lz-sign-file-test && printf 'file content' >/tmp/lz-sign-file-test/data.txt && : >/tmp/lz-sign-file-test/empty.txt && printf keep >/tmp/lz-sign-file-test/kept.txt
// on-line: files written => cd /tmp/lz-sign-file-test && xxd -r -p out.hex >out-hex.der && openssl cms -verify -noverify -binary -inform DER -in out-hex.der -content data.txt -out /dev/null 2>/dev/null && openssl cms -verify -noverify -binary -inform DER -in out.der -out got.txt 2>/dev/null && cmp -s got.txt data.txt && test "$(cat kept.txt)" = keep && test "$(cut -c1-3 out.b64)" = MII && echo checked >checked.txt
/* expect:
default: attached true verifies 2b
opt 4: detached true verifies 2b
empty file: 2b
picked: attached true
cancelled: string []
missing source: -2147483134 0x80000202
SignFileEx opt 8: true
SignFileEx opt 16: true
SignFileEx opt 4: true
empty destination: -2147483134 0x80000202
missing source keeps the destination: -2147483134 0x80000202
files written
empty object: -2147467261 -2147467261
--- shown ---
{"kind":"open","owner":null,"wide":false,"title":"Open","filter":[],"defaultExtension":"pfx","flags":8392704,"initialName":"","bufferSize":256,"path":"/tmp/lz-sign-file-test/data.txt","error":0}
{"kind":"open","owner":null,"wide":false,"title":"Open","filter":[],"defaultExtension":"pfx","flags":8392704,"initialName":"","bufferSize":256,"path":"","error":0}
*/
var folder = "/tmp/lz-sign-file-test/";
// "file content" as the OCTET STRING of an attached message.
var embedded = "040c66696c6520636f6e74656e74";
var control = new ActiveXObject("LumenaZem.OrvakZem");
var signer = control.MyCertificates.Item(1);

var attached = signer.SignFile(folder + "data.txt");
WScript.Echo("default: attached", base64ToHex(attached).indexOf(embedded) >= 0, "verifies",
             control.VerifySignature("file content", attached).SerialNumber);
var detached = signer.SignFile(folder + "data.txt", 4);
WScript.Echo("opt 4: detached", base64ToHex(detached).indexOf(embedded) < 0, "verifies",
             control.VerifySignature("file content", detached).SerialNumber);
WScript.Echo("empty file:", control.VerifySignature("", signer.SignFile(folder + "empty.txt")).SerialNumber);
WScript.Echo("picked: attached", base64ToHex(signer.SignFile("")).indexOf(embedded) >= 0);
var cancelled = signer.SignFile("");
WScript.Echo("cancelled:", typeof cancelled, "[" + cancelled + "]");
var missing = folder + "missing.txt";
failure("missing source:", function () { signer.SignFile(missing); }, numberAndHex);

WScript.Echo("SignFileEx opt 8:", signer.SignFileEx(folder + "data.txt", folder + "out.hex", 8));
WScript.Echo("SignFileEx opt 16:", signer.SignFileEx(folder + "data.txt", folder + "out.der", 16));
WScript.Echo("SignFileEx opt 4:", signer.SignFileEx(folder + "data.txt", folder + "out.b64", 4));
failure("empty destination:", function () { signer.SignFileEx(folder + "data.txt", "", 16); }, numberAndHex);
failure("missing source keeps the destination:",
        function () { signer.SignFileEx(missing, folder + "kept.txt", 16); }, numberAndHex);
WScript.Echo("files written");

var empty = new ActiveXObject("LumenaZem.Certificate");
var numbers = [];
var calls = [function () { empty.SignFile(folder + "data.txt"); },
             function () { empty.SignFileEx(folder + "data.txt", folder + "never.txt", 0); }];
for (var c = 0; c < calls.length; ++c) {
    try { calls[c](); numbers.push("no error"); } catch (e) { numbers.push(e.number); }
}
WScript.Echo("empty object:", numbers.join(" "));
