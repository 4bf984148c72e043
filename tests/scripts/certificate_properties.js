// The certificate's readers on certificates of the personal store: the common name
// with and without quoting, no common name, the subject's trailing NUL, serial
// numbers, key usage, no key provider; an empty object refuses with E_POINTER.
// setup: openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {profile}/k1.pem -out {profile}/c1.pem -subj "/C=CN/O=Acme/CN=Acme Signing" -set_serial 0x7fffff -days 30 -addext "keyUsage=digitalSignature,nonRepudiation" 2>/dev/null
// setup: openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {profile}/k2.pem -out {profile}/c2.pem -subj "/CN=Sales, East/O=Acme" -set_serial 0 -days 30 2>/dev/null
// setup: openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {profile}/k3.pem -out {profile}/c3.pem -subj "/C=CN/O=Nobody" -set_serial 0x8a -days 30 -addext "keyUsage=keyCertSign,cRLSign" 2>/dev/null
// setup: for n in 1 2 3; do {bin}/lzcert add MY {profile}/c$n.pem >/dev/null || exit 1; done
/* expect:
3
[Acme Signing] visible 29 length 30 last 0 serial 7fffff usage 192 csp [] container []
[Sales, East] visible 24 length 25 last 0 serial 00 usage 0 csp [] container []
[] visible 14 length 15 last 0 serial 008a usage 6 csp [] container []
issuer is subject: true
empty: 80004003 80004003 80004003 80004003 80004003
version 33883648
*/

var control = new ActiveXObject("LumenaZem.OrvakZem");
var certificates = control.MyCertificates;
WScript.Echo(certificates.Count);
for (var i = 1; i <= certificates.Count; ++i) {
    var c = certificates.Item(i);
    var subject = c.Subject;
    WScript.Echo("[" + c.CommonName + "]", "visible", subject.replace(/\u0000$/, "").length, "length", subject.length,
                 "last", subject.charCodeAt(subject.length - 1), "serial", c.SerialNumber, "usage", c.KeyUsage,
                 "csp [" + c.CSP + "]", "container [" + c.KeyContainer + "]");
}
var first = certificates.Item(1);
WScript.Echo("issuer is subject:", first.Issuer === first.Subject);

var empty = new ActiveXObject("LumenaZem.Certificate");
WScript.Echo("empty:", code(function () { return empty.CommonName; }), code(function () { return empty.SerialNumber; }),
             code(function () { return empty.ValidFrom; }), code(function () { return empty.KeyUsage; }),
             code(function () { return empty.GetEncodedCert(); }));
WScript.Echo("version", control.Version);
