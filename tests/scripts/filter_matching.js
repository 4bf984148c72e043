// The control's filter narrows every later read: subject and issuer literally or
// as regular expressions between slashes, the serial number ignoring case, the
// CSP exactly.
// setup: {here}/fixture_certificate.sh {bin} MY root "/C=CN/O=Acme/CN=Acme Root" 1
// setup: {here}/fixture_certificate.sh {bin} --ca root MY signing "/C=CN/O=Acme/CN=Acme Signing" 0x0A1B
// setup: {here}/fixture_certificate.sh {bin} --ca root MY upper "/C=CN/O=ACME/CN=X" 0x7F
// setup: {here}/fixture_certificate.sh {bin} MY carol "/C=US/O=Other/CN=Carol" 0x0C3D
/* expect:
nothing set: Acme Root, Acme Signing, X, Carol
Subject "": Acme Root, Acme Signing, X, Carol
Subject "C=CN, O=Acme, CN=Acme Signing": Acme Signing
Subject "c=cn, o=acme, cn=acme signing": -
Subject "O=Acme": -
Subject "/Acme/": Acme Root, Acme Signing
Subject "/acme/c": Acme Root, Acme Signing, X
Subject "/^C=US/": Carol
Subject "/Signing$/": Acme Signing
Subject "//": Acme Root, Acme Signing, X, Carol
Subject "//c": Acme Root, Acme Signing, X, Carol
Subject "/CN=Acme": -
Subject "/": -
Subject "/c": -
Subject "/[/": -
Issuer "/CN=Acme Root$/": Acme Root, Acme Signing, X
Issuer "C=US, O=Other, CN=Carol": Carol
SerialNumber "0A1B": Acme Signing
SerialNumber "0a1b": Acme Signing
SerialNumber "0A1C": -
CSP "Some Provider": -
Subject "/acme/c" and SerialNumber "7F": X
after Clear: Acme Root, Acme Signing, X, Carol
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
var filter = control.Filter;

function list(label) {
    var names = [];
    for (var e = new Enumerator(control.MyCertificates); !e.atEnd(); e.moveNext()) names.push(e.item().CommonName);
    WScript.Echo(label + ":", names.length ? names.join(", ") : "-");
}
function only(property, value) {
    filter.Clear();
    filter[property] = value;
    list(property + " \"" + value + "\"");
}

list("nothing set");
var subjects = ["", "C=CN, O=Acme, CN=Acme Signing", "c=cn, o=acme, cn=acme signing", "O=Acme", "/Acme/",
                "/acme/c", "/^C=US/", "/Signing$/", "//", "//c", "/CN=Acme", "/", "/c", "/[/"];
for (var i = 0; i < subjects.length; ++i) only("Subject", subjects[i]);
only("Issuer", "/CN=Acme Root$/");
only("Issuer", "C=US, O=Other, CN=Carol");
only("SerialNumber", "0A1B");
only("SerialNumber", "0a1b");
only("SerialNumber", "0A1C");
// No fixture certificate is linked to a key: any CSP criterion rejects them all.
only("CSP", "Some Provider");

filter.Clear();
filter.Subject = "/acme/c";
filter.SerialNumber = "7F";
list("Subject \"/acme/c\" and SerialNumber \"7F\"");
filter.Clear();
list("after Clear");
