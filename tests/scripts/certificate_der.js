// The DER form is the certificate's bytes read in the ANSI code page; with a code
// page that keeps every byte, it loads back as the same certificate.
// setup: {bin}/lzreg add "HKLM\System\CurrentControlSet\Control\Nls\CodePage" /v ACP /d 28591 /f >/dev/null
// setup: openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {profile}/k.pem -out {profile}/c.pem -subj "/CN=Der" -set_serial 0x0abc -days 30 2>/dev/null
// setup: {bin}/lzcert add MY {profile}/c.pem >/dev/null
/* expect:
opens with SEQUENCE: 48 long form: true
loaded from der: 0abc true
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
var certificate = control.MyCertificates.Item(1);
var der = certificate.GetEncodedCert(0);
WScript.Echo("opens with SEQUENCE:", der.charCodeAt(0), "long form:", (der.charCodeAt(1) & 0xF0) === 0x80);
var loaded = new ActiveXObject("LumenaZem.Certificate");
loaded.CreateFromStream(der);
WScript.Echo("loaded from der:", loaded.SerialNumber, loaded.GetEncodedCert(2) === certificate.GetEncodedCert(2));
