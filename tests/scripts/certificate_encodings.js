// Encodings of a certificate and loading them back: PEM (the default), bare Base64
// for 2 and any other value, PEM in 64-column lines with CR LF; a header after
// blanks is not a header; a failed load leaves the object as it was.
// setup: openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {profile}/k.pem -out {profile}/c.pem -subj "/O=Acme/CN=Encoded" -set_serial 0x0123 -days 30 2>/dev/null
// setup: {bin}/lzcert add MY {profile}/c.pem >/dev/null
/* expect:
pem frame: true true no final line feed: true
bare 2 and 3 and 9 alike: true true
body is the bare form: true
loaded from pem: 0123 true
loaded from base64: 0123 true
loaded from 64-column lines: 0123 true
blank before header: failed, still empty: 80004003
empty text: failed 80093102, kept 0123
*/

var control = new ActiveXObject("LumenaZem.OrvakZem");
var certificate = control.MyCertificates.Item(1);
var pem = certificate.GetEncodedCert();
var header = "-----BEGIN CERTIFICATE-----\n", footer = "\n-----END CERTIFICATE-----";
WScript.Echo("pem frame:", pem.indexOf(header) === 0, pem.lastIndexOf(footer) === pem.length - footer.length,
             "no final line feed:", pem.charAt(pem.length - 1) === "-");
var bare = certificate.GetEncodedCert(2);
WScript.Echo("bare 2 and 3 and 9 alike:", certificate.GetEncodedCert(3) === bare, certificate.GetEncodedCert(9) === bare);
WScript.Echo("body is the bare form:", pem === header + bare + footer);

var lines = "-----BEGIN CERTIFICATE-----\r\n";
for (var at = 0; at < bare.length; at += 64) lines += bare.substr(at, 64) + "\r\n";
lines += "-----END CERTIFICATE-----\r\n";
var forms = [["pem", pem], ["base64", bare], ["64-column lines", lines]];
for (var i = 0; i < forms.length; ++i) {
    var loaded = new ActiveXObject("LumenaZem.Certificate");
    loaded.CreateFromStream(forms[i][1]);
    WScript.Echo("loaded from " + forms[i][0] + ":", loaded.SerialNumber, loaded.GetEncodedCert(2) === bare);
}

var empty = new ActiveXObject("LumenaZem.Certificate");
try {
    empty.CreateFromStream(" " + pem);
    WScript.Echo("blank before header: loaded");
} catch (e) {
    var still;
    try { still = empty.SerialNumber; } catch (inner) { still = hex(inner.number); }
    WScript.Echo("blank before header: failed, still empty:", still);
}
try {
    certificate.CreateFromStream("");
    WScript.Echo("empty text: loaded");
} catch (e) {
    WScript.Echo("empty text: failed " + hex(e.number) + ", kept", certificate.SerialNumber);
}
