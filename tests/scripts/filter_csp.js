// A CSP filter compares the provider of a certificate's key link exactly, letter case
// included; a certificate without a key link has the empty CSP and never matches.
// setup: {here}/fixture_certificate.sh {bin} MY linked "/C=CN/O=Acme/CN=Linked" 1
// setup: {here}/fixture_certificate.sh {bin} MY bare "/C=CN/O=Acme/CN=Bare" 2
// setup: {bin}/lzcert link --force MY "$(openssl x509 -in "$LZ_TEST_PROFILE/fixtures/linked.pem" -noout -fingerprint -sha1 | cut -d= -f2)" "Microsoft Strong Cryptographic Provider" "le-container" 2
/* expect:
Linked: CSP "Microsoft Strong Cryptographic Provider" container "le-container"
Bare: CSP "" container ""
CSP "Microsoft Strong Cryptographic Provider": Linked
CSP "microsoft strong cryptographic provider": -
CSP "Microsoft Strong": -
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
var all = control.MyCertificates;
for (var i = 1; i <= all.Count; ++i) {
    var c = all.Item(i);
    WScript.Echo(c.CommonName + ": CSP \"" + c.CSP + "\" container \"" + c.KeyContainer + "\"");
}
var tries = ["Microsoft Strong Cryptographic Provider", "microsoft strong cryptographic provider", "Microsoft Strong"];
for (var t = 0; t < tries.length; ++t) {
    control.Filter.CSP = tries[t];
    var names = [];
    for (var e = new Enumerator(control.MyCertificates); !e.atEnd(); e.moveNext()) names.push(e.item().CommonName);
    WScript.Echo("CSP \"" + tries[t] + "\": " + (names.length ? names.join(", ") : "-"));
}
