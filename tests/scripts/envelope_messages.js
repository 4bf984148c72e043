// EncryptMessage and DecryptMessage from a script: one and two recipients, either
// owner opening, the text forms of opt, PLAINTEXT_UTF8 without effect, and the
// failures a script meets.
// setup: {here}/envelope_fixture.sh {bin} --key MY alice 11
// setup: {here}/envelope_fixture.sh {bin} --key MY bob 12
// setup: {here}/envelope_fixture.sh {bin} AddressBook carol 13
// on-line: alice opened => {bin}/lzcert delete MY "$(openssl x509 -in "$LZ_TEST_PROFILE/fixtures/alice.pem" -noout -fingerprint -sha1 | cut -d= -f2)"
/* expect:
one recipient: Base64 true abc
two recipients: abc
alice opened
alice's certificate gone: true
two recipients without alice: abc
carol alone: -2146885620 0x8009200c
hex: true true abc
opt 5: YWJj
ANSI bytes: 1tDOxA== 1tDOxA== true
outside the code page: ?
empty text: ""
not a message: -2146881269 0x8009310b
hexadecimal read as Base64: -2146881269 0x8009310b
certificate object without a certificate: -2147467261 0x80004003
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
var my = control.MyCertificates;
var alice = find(my, "alice"), bob = find(my, "bob");
var carol = find(control.OtherCertificates, "carol");

var one = collectionOf(alice).EncryptMessage("abc");
WScript.Echo("one recipient: Base64", /^[A-Za-z0-9+\/]+=*$/.test(one), control.DecryptMessage(one));

// Alice's key opens the message for both; then, alice's certificate taken out of
// the personal store, bob's does.
var both = collectionOf(alice, bob).EncryptMessage("abc");
WScript.Echo("two recipients:", control.DecryptMessage(both));
WScript.Echo("alice opened");
var gone = false;
for (var tries = 0; tries < 5000 && !gone; ++tries) gone = find(control.MyCertificates, "alice") === null;
WScript.Echo("alice's certificate gone:", gone);
WScript.Echo("two recipients without alice:", control.DecryptMessage(both));
failure("carol alone:",
        function () { control.DecryptMessage(collectionOf(carol).EncryptMessage("abc")); }, numberAndHex);

var hex = collectionOf(bob).EncryptMessage("abc", 8);
WScript.Echo("hex:", /^[0-9a-f]+$/.test(hex), hex.length % 2 === 0, control.DecryptMessage(hex, 2));
WScript.Echo("opt 5:", control.DecryptMessage(collectionOf(bob).EncryptMessage("abc"), 5));

// PLAINTEXT_UTF8 is not honoured: the text goes as its bytes in the ANSI code page.
var ansi = collectionOf(bob).EncryptMessage("\u4e2d\u6587", 36);
WScript.Echo("ANSI bytes:", control.DecryptMessage(ansi, 5), control.DecryptMessage(ansi, 37),
             control.DecryptMessage(ansi, 33) === "\u4e2d\u6587");
WScript.Echo("outside the code page:", control.DecryptMessage(collectionOf(bob).EncryptMessage("\u0e01", 36)));
WScript.Echo("empty text: \"" + control.DecryptMessage(collectionOf(bob).EncryptMessage("")) + "\"");

failure("not a message:", function () { control.DecryptMessage("bm90IGEgbWVzc2FnZQ=="); }, numberAndHex);
failure("hexadecimal read as Base64:", function () { control.DecryptMessage(hex); }, numberAndHex);
failure("certificate object without a certificate:", function () {
    collectionOf(bob, new ActiveXObject("LumenaZem.Certificate")).EncryptMessage("abc");
}, numberAndHex);
