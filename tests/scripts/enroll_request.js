// createPKCS10 from a script: a new key pair in a fresh container, the names it
// fills in, and the failures a script meets.
/* expect:
request: true
container is a UUID: true
provider filled in: true
second request: -2146955245 0x80081013 0458:创建新密钥容器错误:0x80081013(8009000f)
existing key set without names: -2146955103 0x800810a1 0409:ProviderName, ContainerName没有正确设置:0x800810a1(00000000)
existing key set: true
not a reply: -2146955231 0x80081021 true
empty reply: ok
*/
var enroll = new ActiveXObject("LumenaZem.CertEnroll");
var request = enroll.createPKCS10("CN=ignored", "ignored");
WScript.Echo("request:", /^[A-Za-z0-9+\/]+=*$/.test(request) && request.length > 1000);
WScript.Echo("container is a UUID:",
             /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/.test(enroll.ContainerName));
WScript.Echo("provider filled in:", enroll.ProviderName.length > 0);
failure("second request:", function () { enroll.createPKCS10("", ""); });

var existing = new ActiveXObject("LumenaZem.CertEnroll");
existing.UseExistingKeySet = 1;
failure("existing key set without names:", function () { existing.createPKCS10("", ""); });
existing.ContainerName = enroll.ContainerName;
existing.ProviderName = enroll.ProviderName;
WScript.Echo("existing key set:", existing.createPKCS10("", "") === request);

try {
    existing.acceptPKCS7("bm90IGEgbWVzc2FnZQ==");
} catch (e) {
    WScript.Echo("not a reply:", e.number, "0x" + (e.number >>> 0).toString(16),
                 e.description.indexOf("0875:解析PKCS7错误:0x80081021(") === 0);
}
// A certificates-only message without certificates.
existing.acceptPKCS7("MCMGCSqGSIb3DQEHAqAWMBQCAQExADALBgkqhkiG9w0BBwExAA==");
WScript.Echo("empty reply: ok");
