// Signing in a browser host: SignMessage asks with the sign-confirmation dialog
// (the text, or the not-plain-text notice for encoded data; the English template
// after LangCode "EN"), SignFile asks with the yes/no prompt naming the file and
// SignFileEx with one naming both files, an empty name opens the dialog without a
// prompt, SignLogonData asks nothing of a host that serves no web site.
// host-name: chrome.exe
// ui: scripted
// ui-answers: IDOK IDCANCEL CLOSE IDYES IDNO CANCEL
// setup: {here}/fixture_certificate.sh {bin} ROOT root "/CN=Consent Root" 1
// setup: {here}/fixture_certificate.sh {bin} --ca root CA inter "/CN=Consent CA" 2
// setup: {here}/signer_fixture.sh {bin} inter signer "/CN=Consent Signer" 0x2c
// on-line: done => test "$(cat /tmp/lz-sign-consent-test/kept.txt)" = keep
// setup: rm -rf /tmp/lz-sign-consent-test && mkdir /tmp/lz-sign-consent-test && printf 'consent' >/tmp/lz-sign-consent-test/data.txt && printf keep >/tmp/lz-sign-consent-test/kept.txt
/* expect:
accepted: 2c
declined: -2147483135 User canceled
closed in English: -2147483135 User canceled
logon: no dialog true
SignFile Yes: 2c
SignFile No: string []
SignFile picked, cancelled: string []
SignFileEx, no answer: -2147483086 Error 0x80000232
done
--- shown ---
{"kind":"dialog","owner":null,"caption":"签名确认","template":201,"controls":["确认(&O)","取消(&C)","当前站点正在试图使用您的数字证书对以下数据进行签名：","abc"],"edit":{"201":"abc"},"lines":[{"from":[13,41],"to":[484,41],"color":"#7e9db9","width":1},{"from":[484,41],"to":[484,294],"color":"#7e9db9","width":1},{"from":[484,294],"to":[13,294],"color":"#7e9db9","width":1},{"from":[13,294],"to":[13,41],"color":"#7e9db9","width":1}],"answer":1}
{"kind":"dialog","owner":null,"caption":"签名确认","template":201,"controls":["确认(&O)","取消(&C)","当前站点正在试图使用您的数字证书对以下数据进行签名：","待签名数据不是明文数据，无法显示"],"edit":{"201":"待签名数据不是明文数据，无法显示"},"lines":[{"from":[13,41],"to":[484,41],"color":"#7e9db9","width":1},{"from":[484,41],"to":[484,294],"color":"#7e9db9","width":1},{"from":[484,294],"to":[13,294],"color":"#7e9db9","width":1},{"from":[13,294],"to":[13,41],"color":"#7e9db9","width":1}],"answer":0}
{"kind":"dialog","owner":null,"caption":"Signature Confirm","template":202,"controls":["&OK","&Cancel","The site is trying to use your certificate to sign the following message:","abc"],"edit":{"201":"abc"},"lines":[{"from":[13,41],"to":[484,41],"color":"#7e9db9","width":1},{"from":[484,41],"to":[484,260],"color":"#7e9db9","width":1},{"from":[484,260],"to":[13,260],"color":"#7e9db9","width":1},{"from":[13,260],"to":[13,41],"color":"#7e9db9","width":1}],"answer":0}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图使用你的数字证书对文件“/tmp/lz-sign-consent-test/data.txt”进行数字签名。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":6}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图使用你的数字证书对文件“/tmp/lz-sign-consent-test/data.txt”进行数字签名。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"open","owner":null,"wide":false,"title":"Open","filter":[],"defaultExtension":"pfx","flags":8392704,"initialName":"","bufferSize":256,"path":"","error":0}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图使用你的数字证书对文件“/tmp/lz-sign-consent-test/data.txt”进行数字签名，并将签名写入文件“/tmp/lz-sign-consent-test/kept.txt”（该文件已存在，将被替换）。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":0}
*/
var folder = "/tmp/lz-sign-consent-test/";
var control = new ActiveXObject("LumenaZem.OrvakZem");
var signer = control.MyCertificates.Item(1);
WScript.Echo("accepted:", control.VerifySignature("abc", signer.SignMessage("abc")).SerialNumber);
failure("declined:", function () { signer.SignMessage("YWJj", 5); }, numberAndDescription);
var englishControl = new ActiveXObject("LumenaZem.OrvakZem");
englishControl.LangCode = "EN";
var english = englishControl.MyCertificates.Item(1);
failure("closed in English:", function () { english.SignMessage("abc"); }, numberAndDescription);
WScript.Echo("logon: no dialog", /^[0-9a-f]+$/.test(signer.SignLogonData("LOGONDATA:1")));
WScript.Echo("SignFile Yes:", control.VerifySignature("consent", signer.SignFile(folder + "data.txt")).SerialNumber);
var refused = signer.SignFile(folder + "data.txt");
WScript.Echo("SignFile No:", typeof refused, "[" + refused + "]");
var cancelled = signer.SignFile("");
WScript.Echo("SignFile picked, cancelled:", typeof cancelled, "[" + cancelled + "]");
// The prompt cannot be shown: the platform's error, and the destination stays.
failure("SignFileEx, no answer:",
        function () { signer.SignFileEx(folder + "data.txt", folder + "kept.txt", 16); }, numberAndDescription);
WScript.Echo("done");
