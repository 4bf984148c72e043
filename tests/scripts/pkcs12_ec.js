// PKCS#12 files with elliptic-curve and DSA keys from a script: CheckPKCS12 answers
// the password question for both; an EC key imports, lists its provider and exports
// again; what it cannot do through the members (MD5 PKCS#7 signing, raw PKCS#1
// signing with its container) fails with "Invalid algorithm specified" and a record;
// a DSA file is refused whole.
// setup: {here}/fixture_pfx.sh --key ec:P-384 curve
// setup: {here}/fixture_pfx.sh --key dsa dsa
// cwd: profile
/* expect:
check EC: true
check EC wrong: false
check DSA: true
EC: CN=curve / Microsoft Enhanced Cryptographic Provider v1.0 / MY 1
export: no error again.pfx
sign: -2146893816 0x80090008 Error while signing
raw sign: -2146893816 0x80090008 crypt sign hash err.
DSA: -2146893816 0x80090008 Error 0x80090008
MY 1
*/
function failure(label, f) {
    try {
        WScript.Echo(label, "no error", f());
    } catch (e) {
        WScript.Echo(label, e.number, "0x" + (e.number >>> 0).toString(16), e.description);
    }
}
function text(value) { return value.replace(/\u0000/g, ""); }
var control = new ActiveXObject("LumenaZem.OrvakZemExt");
WScript.Echo("check EC:", control.CheckPKCS12("fixtures/curve.p12", "secret"));
WScript.Echo("check EC wrong:", control.CheckPKCS12("fixtures/curve.p12", "nope"));
WScript.Echo("check DSA:", control.CheckPKCS12("fixtures/dsa.p12", "secret"));
var cert = control.ImportPKCS12("fixtures/curve.p12", "secret");
WScript.Echo("EC:", text(cert.Subject), "/", text(cert.CSP), "/ MY", control.MyCertificates.Count);
failure("export:", function () { return cert.ExportPKCS12("pw", 1, "again.pfx"); });
failure("sign:", function () { return cert.SignMessage("abc"); });
// The imported key is the container's exchange pair (key spec 1).
failure("raw sign:", function () {
    return control.SignMessageByKey(text(cert.CSP), text(cert.KeyContainer), 2, "abc", 4, 1, 1);
});
failure("DSA:", function () { return control.ImportPKCS12("fixtures/dsa.p12", "secret"); });
WScript.Echo("MY", control.MyCertificates.Count);
