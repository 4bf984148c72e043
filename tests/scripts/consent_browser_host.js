// A page in a browser: installing a root authority from a reply and signing with a
// named key container both wait for the user, and a refusal changes nothing.
// host: chrome.exe
// ui: scripted
// ui-answers: IDNO IDYES IDCANCEL IDOK IDOK
/* expect:
roots before: 0
accept, answered No: -2147483135 0x80000201 User canceled
roots after No: 0
accept, answered Yes: installed
roots after Yes: 1 O=Page Authority, CN=Page Root
accept again, not asked: installed
sign, answered Cancel: -2147483135 0x80000201 User canceled
sign, answered OK: 344
sign Base64, answered OK: 344
--- shown ---
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图将主题为“O=Page Authority, CN=Page Root”、SHA-1指纹为CB 07 2B 41 B3 AA 3D 8C 12 70 48 9D 33 C3 67 15 93 BD DA 33的证书安装为受信任的根证书颁发机构，此后本机将信任它签发的所有证书。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图将主题为“O=Page Authority, CN=Page Root”、SHA-1指纹为CB 07 2B 41 B3 AA 3D 8C 12 70 48 9D 33 C3 67 15 93 BD DA 33的证书安装为受信任的根证书颁发机构，此后本机将信任它签发的所有证书。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":6}
{"kind":"dialog","owner":null,"caption":"签名确认","template":201,"controls":["确认(&O)","取消(&C)","当前站点正在试图使用您的数字证书对以下数据进行签名：","pay 100 to Mallory"],"edit":{"201":"pay 100 to Mallory"},"lines":[{"from":[13,41],"to":[484,41],"color":"#7e9db9","width":1},{"from":[484,41],"to":[484,294],"color":"#7e9db9","width":1},{"from":[484,294],"to":[13,294],"color":"#7e9db9","width":1},{"from":[13,294],"to":[13,41],"color":"#7e9db9","width":1}],"answer":0}
{"kind":"dialog","owner":null,"caption":"签名确认","template":201,"controls":["确认(&O)","取消(&C)","当前站点正在试图使用您的数字证书对以下数据进行签名：","pay 100 to Mallory"],"edit":{"201":"pay 100 to Mallory"},"lines":[{"from":[13,41],"to":[484,41],"color":"#7e9db9","width":1},{"from":[484,41],"to":[484,294],"color":"#7e9db9","width":1},{"from":[484,294],"to":[13,294],"color":"#7e9db9","width":1},{"from":[13,294],"to":[13,41],"color":"#7e9db9","width":1}],"answer":1}
{"kind":"dialog","owner":null,"caption":"签名确认","template":201,"controls":["确认(&O)","取消(&C)","当前站点正在试图使用您的数字证书对以下数据进行签名：","待签名数据不是明文数据，无法显示"],"edit":{"201":"待签名数据不是明文数据，无法显示"},"lines":[{"from":[13,41],"to":[484,41],"color":"#7e9db9","width":1},{"from":[484,41],"to":[484,294],"color":"#7e9db9","width":1},{"from":[484,294],"to":[13,294],"color":"#7e9db9","width":1},{"from":[13,294],"to":[13,41],"color":"#7e9db9","width":1}],"answer":1}
*/
// A certificates-only reply holding one self-signed authority ("Page Root"), as a
// page could hand it over; made once with openssl req -x509 and crl2pkcs7.
var REPLY = "MIIBuwYJKoZIhvcNAQcCoIIBrDCCAagCAQExADALBgkqhkiG9w0BBwGgggGQMIIBjDCCATGgAwIBAgICWhcwCgYIKoZIzj0EAwIw" +
            "LTEXMBUGA1UECgwOUGFnZSBBdXRob3JpdHkxEjAQBgNVBAMMCVBhZ2UgUm9vdDAgFw0yNjEyMjQyMzE2MDdaGA8yMTI2MTEzMDIz" +
            "MTYwN1owLTEXMBUGA1UECgwOUGFnZSBBdXRob3JpdHkxEjAQBgNVBAMMCVBhZ2UgUm9vdDBZMBMGByqGSM49AgEGCCqGSM49AwEH" +
            "A0IABFeJvC1D+nXXiqmEPsSE0mnAo+maHYhjuLLvdE4WAnVFT44cfxv8Mnaho6zv+YkSR7zxWbXqqpotCDUJgxjVllGjPzA9MA8G" +
            "A1UdEwEB/wQFMAMBAf8wCwYDVR0PBAQDAgEGMB0GA1UdDgQWBBTjAImfyghr/r1X9/dQonG6hXlBDzAKBggqhkjOPQQDAgNJADBG" +
            "AiEAtg0aVX/L9/W9hgK4E4hDWt4HW5Xr1aHn1jA3QIzjE84CIQDMDPFVjkDnwIq87mzLJ5q57IPwIj07Erlwg6WYYQ6ejDEA";
var control = new ActiveXObject("LumenaZem.OrvakZemExt");
var enroll = control.CertEnroll;
WScript.Echo("roots before:", control.RootCertificates.Count);
report("accept, answered No:", function () { enroll.acceptPKCS7(REPLY); return "installed"; });
WScript.Echo("roots after No:", control.RootCertificates.Count);
report("accept, answered Yes:", function () { enroll.acceptPKCS7(REPLY); return "installed"; });
WScript.Echo("roots after Yes:", control.RootCertificates.Count, control.RootCertificates.Item(1).Subject.replace(/\u0000$/, ""));
report("accept again, not asked:", function () { enroll.acceptPKCS7(REPLY); return "installed"; });

// A key pair of the page's own making; its container is named like any other.
var keys = new ActiveXObject("LumenaZem.CertEnroll");
keys.createPKCS10("", "");
var provider = keys.ProviderName, container = keys.ContainerName;
report("sign, answered Cancel:", function () { return control.SignMessageByKey(provider, container, 2, "pay 100 to Mallory"); });
report("sign, answered OK:", function () { return control.SignMessageByKey(provider, container, 2, "pay 100 to Mallory").length; });
report("sign Base64, answered OK:", function () { return control.SignMessageByKey(provider, container, 2, "cGF5IDEwMA==", 5).length; });
