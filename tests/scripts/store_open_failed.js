// A store that cannot be opened at all gives empty collections, read after read,
// without a failure; the local machine's stores are not affected. The message box
// comes once per store, at its first read, with no owner and only an OK button.
// ui: scripted
// setup: {here}/fixture_certificate.sh {bin} --machine CA machine-ca "/CN=Machine CA" 1
// setup: mkdir -p "$XDG_DATA_HOME/lumenazem/certstores.db"
/* expect:
MY: 0 0
ROOT: 0
machine CA: 1 CN=Machine CA
--- shown ---
{"kind":"messagebox","owner":null,"caption":"Error","text":"打开证书库失败","buttons":["OK"],"icon":"none","defaultButton":"OK","style":0,"answer":0}
{"kind":"messagebox","owner":null,"caption":"Error","text":"打开证书库失败","buttons":["OK"],"icon":"none","defaultButton":"OK","style":0,"answer":0}
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
WScript.Echo("MY:", control.MyCertificates.Count, control.MyCertificates.Count);
WScript.Echo("ROOT:", control.RootCertificates.Count);
control.Filter.UseLocalMachineCertStore = 1;
var ca = control.CACertificates;
WScript.Echo("machine CA:", ca.Count, "CN=" + ca.Item(1).CommonName);
