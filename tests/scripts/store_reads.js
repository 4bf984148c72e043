// Every read of a store property lists the store afresh into a new collection of
// new certificate objects; a certificate that another process adds shows in the
// next read only. The location is fixed when a store is first read.
// The machine's root store without the system's anchors, which differ by machine:
// run: lzreg add "HKLM\Software\LumenaZem\SystemTrust" /v Enabled /t REG_DWORD /d 0 /f
// setup: {here}/fixture_certificate.sh {bin} MY alice "/C=CN/O=Acme/CN=Alice" 0x0A1B
// setup: {here}/fixture_certificate.sh {bin} MY bob "/C=CN/O=Acme/CN=Bob" 0x0B2C
// setup: {here}/fixture_certificate.sh {bin} ROOT user-root "/CN=User Root" 1
// setup: {here}/fixture_certificate.sh {bin} --machine ROOT machine-root "/CN=Machine Root" 2
// setup: {here}/fixture_certificate.sh {bin} --machine MY machine-my "/CN=Machine Personal" 3
// on-line: adding carol => {here}/fixture_certificate.sh {bin} MY carol "/C=CN/O=Acme/CN=Carol" 0x0C3D
/* expect:
first read: CN=Alice CN=Bob
second read: CN=Alice CN=Bob
distinct collections: true
distinct certificates: true true
adding carol
next read: CN=Alice CN=Bob CN=Carol
first collection unchanged: CN=Alice CN=Bob
location set after the first read of MY: CN=Alice CN=Bob CN=Carol
first read of ROOT after it: CN=Machine Root
empty stores: 0 0
*/
function commonName(certificate) {
    return certificate.Subject.replace(/\0$/, "").replace(/^.*, /, "");
}
function show(label, collection) {
    var found = [];
    for (var i = 1; i <= collection.Count; ++i) found.push(commonName(collection.Item(i)));
    WScript.Echo(label, found.join(" "));
}

var control = new ActiveXObject("LumenaZem.OrvakZem");
var first = control.MyCertificates;
var second = control.MyCertificates;
show("first read:", first);
show("second read:", second);
WScript.Echo("distinct collections:", first !== second);
WScript.Echo("distinct certificates:", first.Item(1) !== second.Item(1), first.Item(2) !== second.Item(2));

// The runner adds the certificate when it sees the line; wait until it is there.
WScript.Echo("adding carol");
var started = new Date().getTime();
var next = control.MyCertificates;
while (next.Count < 3 && new Date().getTime() - started < 60000) next = control.MyCertificates;
show("next read:", next);
show("first collection unchanged:", first);

control.Filter.UseLocalMachineCertStore = 1;
show("location set after the first read of MY:", control.MyCertificates);
show("first read of ROOT after it:", control.RootCertificates);
WScript.Echo("empty stores:", control.CACertificates.Count, control.OtherCertificates.Count);
