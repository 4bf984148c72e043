// SignMessage and SignLogonData from a script, checked with VerifySignature: the
// certificates each form carries, the text forms, the logon prefix, and failures.
// setup: {here}/fixture_certificate.sh {bin} ROOT root "/CN=Sign Root" 1
// setup: {here}/fixture_certificate.sh {bin} --ca root CA inter "/CN=Sign CA" 2
// setup: {here}/signer_fixture.sh {bin} inter signer "/CN=Script Signer" 0x2a
// setup: {here}/fixture_certificate.sh {bin} MY unlinked "/CN=No Key" 3
/* expect:
default: base64 true verifies 2a Script Signer
default carries: signer true CA true root false content false
opt 20 carries: signer true CA true root false content true
opt 68 carries: signer true CA false root false content false
opt 84 carries: signer true CA false root false content true
hex: true verifies with opt 2: 2a
hex message needs bit 8: 2a
base64 input: 2a
utf-8 text: 2a; as ANSI: -2146893818 signature error
ascii text under 36 verifies with 1: 2a
wrong text: -2146893818 signature error
verifying adds nothing new: true
logon: true verifies: 2a
logon lower case: -2147024809 0x80070057 The parameter is incorrect
logon empty: -2147024809 0x80070057
logon carries the prefix: 2a
opt 0: string
no key: -2146885621 0x8009200b Error while signing
empty object: -2147467261 -2147467261
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
var signer = find(control.MyCertificates, "Script Signer");
var unlinked = find(control.MyCertificates, "No Key");
var ca = find(control.CACertificates, "Sign CA");
var root = find(control.RootCertificates, "Sign Root");
function carries(label, signature) {
    var hex = base64ToHex(signature);
    function has(certificate) { return hex.indexOf(base64ToHex(certificate.GetEncodedCert(2))) >= 0; }
    WScript.Echo(label, "carries: signer", has(signer), "CA", has(ca), "root", has(root), "content",
                 hex.indexOf("0403616263") >= 0);
}

var signature = signer.SignMessage("abc");
var back = control.VerifySignature("abc", signature);
WScript.Echo("default: base64", /^[A-Za-z0-9+\/]+=*$/.test(signature), "verifies", back.SerialNumber, back.CommonName);
carries("default", signature);
carries("opt 20", signer.SignMessage("abc", 20));
carries("opt 68", signer.SignMessage("abc", 68));
carries("opt 84", signer.SignMessage("abc", 84));

var hex = signer.SignMessage("abc", 8);
WScript.Echo("hex:", /^[0-9a-f]+$/.test(hex), "verifies with opt 2:", control.VerifySignature("abc", hex, 2).SerialNumber);
WScript.Echo("hex message needs bit 8:", control.VerifySignature("616263", signer.SignMessage("616263", 6), 9).SerialNumber);
WScript.Echo("base64 input:", control.VerifySignature("abc", signer.SignMessage("YWJj", 5)).SerialNumber);
var utf8 = signer.SignMessage("\u00e9t\u00e9", 36);
WScript.Echo("utf-8 text:", control.VerifySignature("\u00e9t\u00e9", utf8, 33).SerialNumber + ";", "as ANSI:",
             (function () {
                 try { control.VerifySignature("\u00e9t\u00e9", utf8); return "no error"; }
                 catch (e) { return e.number + " " + e.description; }
             })());
WScript.Echo("ascii text under 36 verifies with 1:", control.VerifySignature("abc", signer.SignMessage("abc", 36)).SerialNumber);
failure("wrong text:", function () { control.VerifySignature("abd", signature); }, numberAndDescription);
var before = control.CACertificates.Count;
control.VerifySignature("abc", signature);
control.VerifySignature("abc", signature);
WScript.Echo("verifying adds nothing new:", control.CACertificates.Count === before);

var logon = signer.SignLogonData("LOGONDATA:12345");
WScript.Echo("logon:", /^[0-9a-f]+$/.test(logon), "verifies:", control.VerifySignature("LOGONDATA:12345", logon, 2).SerialNumber);
failure("logon lower case:", function () { signer.SignLogonData("logondata:12345"); });
failure("logon empty:", function () { signer.SignLogonData(""); }, numberAndHex);
WScript.Echo("logon carries the prefix:",
             control.VerifySignature("LOGONDATA:12345", signer.SignLogonData("LOGONDATA:12345", 4)).SerialNumber);
WScript.Echo("opt 0:", typeof signer.SignMessage("abc", 0));
failure("no key:", function () { unlinked.SignMessage("abc"); });

var empty = new ActiveXObject("LumenaZem.Certificate");
var numbers = [];
var calls = [function () { empty.SignMessage("abc"); }, function () { empty.SignLogonData("LOGONDATA:1"); }];
for (var c = 0; c < calls.length; ++c) {
    try { calls[c](); numbers.push("no error"); } catch (e) { numbers.push(e.number); }
}
WScript.Echo("empty object:", numbers.join(" "));
