// ImportPKCS12, ImportPKCS12Ex and CheckPKCS12 from a script, in a host that is no
// browser and has set no safety options: only the key holder of a chain is
// stored and returned, a file without a key returns nothing, wrong and empty
// passwords, old files, OPTION 2 and 6 make the key non-exportable, and a
// variant that is not a text is refused.
// setup: {here}/fixture_pfx.sh --chain chain
// setup: {here}/fixture_pfx.sh single
// setup: {here}/fixture_pfx.sh --legacy old
// setup: {here}/fixture_pfx.sh --no-key lonely
// setup: {here}/fixture_pfx.sh --password "" open
// cwd: profile
/* expect:
chain: CN=chain / CN=chain Middle / Microsoft Enhanced Cryptographic Provider v1.0
stores: MY 1 CA 0 ROOT 0
wrong password: -2147467238 0x8000401a Error 0x8000401A
wrong password, Ex: -2147467238 0x8000401a Error 0x8000401A
check wrong: false
check right: true MY 1
check empty: true
empty password: CN=open
empty password, Ex: CN=open
no key: true MY 2
legacy: CN=old
OPTION 0, export: no error again.pfx
OPTION 1, export: no error again.pfx
OPTION 2, export: -2146893813 0x8009000b Error 0x8009000B
OPTION 4, export: no error again.pfx
OPTION 6, export: -2146893813 0x8009000b Error 0x8009000B
number as the name: -2147024809 0x80070057 The parameter is incorrect
missing file: -2147483134 0x80000202 Error 0x80000202
missing file, check: -2147483134 0x80000202 Error 0x80000202
not PKCS#12: -2146881269 0x8009310b Error 0x8009310B
*/
// The names' texts without the terminator the properties carry.
var control = new ActiveXObject("LumenaZem.OrvakZem");
var cert = control.ImportPKCS12("fixtures/chain.p12", "secret");
WScript.Echo("chain:", withoutNul(cert.Subject), "/", withoutNul(cert.Issuer), "/", withoutNul(cert.CSP));
WScript.Echo("stores: MY", control.MyCertificates.Count, "CA", control.CACertificates.Count, "ROOT",
             control.RootCertificates.Count);
failureOrValue("wrong password:", function () { return control.ImportPKCS12("fixtures/single.p12", "nope"); });
failureOrValue("wrong password, Ex:",
               function () { return control.ImportPKCS12Ex("fixtures/single.p12", "nope", 0, false); });
WScript.Echo("check wrong:", control.CheckPKCS12("fixtures/single.p12", "nope"));
WScript.Echo("check right:", control.CheckPKCS12("fixtures/single.p12", "secret"), "MY", control.MyCertificates.Count);
WScript.Echo("check empty:", control.CheckPKCS12("fixtures/open.p12", ""));
WScript.Echo("empty password:", withoutNul(control.ImportPKCS12("fixtures/open.p12", "").Subject));
WScript.Echo("empty password, Ex:", withoutNul(control.ImportPKCS12Ex("fixtures/open.p12", "", 0, false).Subject));
WScript.Echo("no key:", control.ImportPKCS12("fixtures/lonely.p12", "secret") === null, "MY",
             control.MyCertificates.Count);
WScript.Echo("legacy:", withoutNul(control.ImportPKCS12("fixtures/old.p12", "secret").Subject));
var options = [0, 1, 2, 4, 6];
for (var i = 0; i < options.length; ++i) {
    var imported = control.ImportPKCS12("fixtures/single.p12", "secret", options[i]);
    failureOrValue("OPTION " + options[i] + ", export:", function () {
        return imported.ExportPKCS12("pw", 1, "again.pfx");
    });
}
failureOrValue("number as the name:", function () { return control.ImportPKCS12(12, "secret"); });
failureOrValue("missing file:", function () { return control.ImportPKCS12("fixtures/missing.p12", "secret"); });
failureOrValue("missing file, check:", function () { return control.CheckPKCS12("fixtures/missing.p12", "secret"); });
failureOrValue("not PKCS#12:", function () { return control.ImportPKCS12("fixtures/single.pem", "secret"); });
