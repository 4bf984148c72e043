// The sign confirmation shows the text as the key signs it: after the conversion to
// the ANSI code page a character it lacks shows as the "?" that is signed in its
// place, and with PLAINTEXT_UTF8 the text is shown whole, as it is signed whole.
// host-name: chrome.exe
// ui: scripted
// ui-answers: IDOK IDOK
// setup: {here}/fixture_certificate.sh {bin} ROOT root "/CN=Converted Root" 1
// setup: {here}/signer_fixture.sh {bin} root signer "/CN=Converted Signer" 0x2d
/* expect:
ANSI: verifies as signed true
UTF-8: verifies as signed true
--- shown ---
{"kind":"dialog","owner":null,"caption":"签名确认","template":201,"controls":["确认(&O)","取消(&C)","当前站点正在试图使用您的数字证书对以下数据进行签名：","B?r 100€ ?"],"edit":{"201":"B?r 100€ ?"},"lines":[{"from":[13,41],"to":[484,41],"color":"#7e9db9","width":1},{"from":[484,41],"to":[484,294],"color":"#7e9db9","width":1},{"from":[484,294],"to":[13,294],"color":"#7e9db9","width":1},{"from":[13,294],"to":[13,41],"color":"#7e9db9","width":1}],"answer":1}
{"kind":"dialog","owner":null,"caption":"签名确认","template":201,"controls":["确认(&O)","取消(&C)","当前站点正在试图使用您的数字证书对以下数据进行签名：","Bär 100€ 😀"],"edit":{"201":"Bär 100€ 😀"},"lines":[{"from":[13,41],"to":[484,41],"color":"#7e9db9","width":1},{"from":[484,41],"to":[484,294],"color":"#7e9db9","width":1},{"from":[484,294],"to":[13,294],"color":"#7e9db9","width":1},{"from":[13,294],"to":[13,41],"color":"#7e9db9","width":1}],"answer":1}
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
var signer = control.MyCertificates.Item(1);
var text = "B\u00e4r 100\u20ac \ud83d\ude00";
var ansi = signer.SignMessage(text);
WScript.Echo("ANSI: verifies as signed", control.VerifySignature("B?r 100\u20ac ?", ansi).SerialNumber == "2d");
var utf8 = signer.SignMessage(text, 36);
WScript.Echo("UTF-8: verifies as signed", control.VerifySignature(text, utf8, 33).SerialNumber == "2d");
