// SignMessage and DecryptMessage with a key on a token: the PIN asked through the
// scripted responder, its failures the members' smart-card errors, the right PIN
// asked once for every signature and decryption after it, and a message openssl
// enveloped to the token's certificate opened with DecryptFileEx.
// setup: sh {here}/../support/token_setup.sh {profile}
// setup: cd {profile}/softhsm && openssl x509 -inform DER -in cert.der -out cert.pem && printf 'enveloped by openssl' > plain.txt && openssl smime -encrypt -des3 -binary -outform DER -in plain.txt -out openssl.p7m cert.pem
// args: {profile}/softhsm/
// ui: scripted
// ui-answers: PIN:0000 CANCEL PIN:1234
// on-line: file decrypted => cd "$LZ_TEST_PROFILE/softhsm" && cmp opened.txt plain.txt
/* expect:
personal store: 1 LumenaZem Token Provider
wrong PIN: -2146434965 0x8010006b Error while signing
cancelled: -2146434962 0x8010006e Error 0x8010006E
signed: verifies for LZ Token User
decrypted: a text for the token
again: a text for the token
DecryptFileEx: true
file decrypted
--- shown ---
{"kind":"pin","owner":null,"caption":"LZ Test Token","text":"lzscript","answer":1}
{"kind":"pin","owner":null,"caption":"LZ Test Token","text":"lzscript","answer":2}
{"kind":"pin","owner":null,"caption":"LZ Test Token","text":"lzscript","answer":1}
*/
var control = new ActiveXObject("LumenaZem.OrvakZemExt");
var mine = control.MyCertificates;
var token = mine.Item(1);
WScript.Echo("personal store:", mine.Count, token.CSP);
var message = mine.EncryptMessage("a text for the token");

failure("wrong PIN:", function () { token.SignMessage("abc"); });
failure("cancelled:", function () { control.DecryptMessage(message); });
var signature = token.SignMessage("abc");
WScript.Echo("signed: verifies for", control.VerifySignature("abc", signature).CommonName);
WScript.Echo("decrypted:", control.DecryptMessage(message));
WScript.Echo("again:", control.DecryptMessage(message));
var dir = WScript.Arguments(0);
WScript.Echo("DecryptFileEx:", control.DecryptFileEx(dir + "openssl.p7m", dir + "opened.txt", 0));
WScript.Echo("file decrypted");
