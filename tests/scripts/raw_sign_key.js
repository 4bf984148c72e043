// SignMessageByKey from a script: the defaults, the hexadecimal form, and the
// failures with their records.
/* expect:
default Base64: 344 true
hex: 512 true
same signature: true
alg 3: -2147483049 0x80000257 no supported alg.
no container: -2146893802 0x80090016 crypt acquire context err.
no exchange key: -2146893811 0x8009000d crypt sign hash err.
*/
// A 2048-bit signature key pair made by an enrollment request.
var enroll = new ActiveXObject("LumenaZem.CertEnroll");
enroll.createPKCS10("", "");
var control = new ActiveXObject("LumenaZem.OrvakZemExt");
var provider = enroll.ProviderName, container = enroll.ContainerName;

var base64 = control.SignMessageByKey(provider, container, 2, "message");
WScript.Echo("default Base64:", base64.length, /^[A-Za-z0-9+\/]+=*$/.test(base64));
var hex = control.SignMessageByKey(provider, container, 2, "message", 8);
WScript.Echo("hex:", hex.length, /^[0-9a-f]+$/.test(hex));
WScript.Echo("same signature:", control.SignMessageByKey(provider, container, 2, "message", 4, 1, 2) === base64);
failure("alg 3:", function () { control.SignMessageByKey(provider, container, 3, "message"); });
failure("no container:", function () { control.SignMessageByKey(provider, "no-such-container", 1, "message"); });
failure("no exchange key:", function () { control.SignMessageByKey(provider, container, 1, "message", 4, 1, 1); });
