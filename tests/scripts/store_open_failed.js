// A store that cannot be opened at all gives empty collections, read after read,
// without a failure; the local machine's stores are not affected.
// setup: {here}/fixture_certificate.sh {bin} --machine CA machine-ca "/CN=Machine CA" 1
// setup: mkdir -p "$XDG_DATA_HOME/lumenazem/certstores.db"
/* expect:
MY: 0 0
ROOT: 0
machine CA: 1 CN=Machine CA
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
WScript.Echo("MY:", control.MyCertificates.Count, control.MyCertificates.Count);
WScript.Echo("ROOT:", control.RootCertificates.Count);
control.Filter.UseLocalMachineCertStore = 1;
var ca = control.CACertificates;
WScript.Echo("machine CA:", ca.Count, "CN=" + ca.Item(1).CommonName);
