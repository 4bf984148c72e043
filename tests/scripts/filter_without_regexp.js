// Without the regular-expression component a pattern between slashes is compared
// literally, slashes included, and the filter keeps trying to create the
// component; plain patterns are unaffected. The first such comparison warns once on
// standard error.
// regexp: none
// setup: {here}/fixture_certificate.sh {bin} MY signing "/C=CN/O=Acme/CN=Acme Signing" 0x0A1B
// setup: {here}/fixture_certificate.sh {bin} MY carol "/C=US/O=Other/CN=Carol" 0x0C3D
/* expect:
Subject "/Acme/": -
Subject "//": -
Subject "/acme/c": -
Subject "C=US, O=Other, CN=Carol": Carol
Issuer "/Acme/": -
*/
/* expect-stderr:
LumenaZem: the regular-expression component "VBScript.RegExp" is not registered; patterns between slashes are compared literally (register lzregexp.so with lzregsvr)
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
var filter = control.Filter;
function only(property, value) {
    filter.Clear();
    filter[property] = value;
    var names = [];
    for (var e = new Enumerator(control.MyCertificates); !e.atEnd(); e.moveNext()) names.push(e.item().CommonName);
    WScript.Echo(property + " \"" + value + "\":", names.length ? names.join(", ") : "-");
}
only("Subject", "/Acme/");
only("Subject", "//");
only("Subject", "/acme/c");
only("Subject", "C=US, O=Other, CN=Carol");
only("Issuer", "/Acme/");
