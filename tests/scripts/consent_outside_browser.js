// The same page calls in a host that is no browser and never set safety options:
// nothing asks. Container names keep their identity: a name cut at a NUL or holding
// an unpaired surrogate, or one that the ANSI code page cannot hold, is refused,
// never taken for another container.
// ui: scripted
/* expect:
accept: installed
roots: 1
sign: 344
sign with a NUL after the name: -2146893793 0x8009001f crypt acquire context err.
create page-U+94A5: true
sign with page-U+94A5: 344
create page-U+1F600: -2146955245 0x80081013 0458:创建新密钥容器错误:0x80081013(8009001f)
create d800: -2146955245 0x80081013 0458:创建新密钥容器错误:0x80081013(8009001f)
sign with d800: -2146893793 0x8009001f crypt acquire context err.
create dbff: -2146955245 0x80081013 0458:创建新密钥容器错误:0x80081013(8009001f)
sign with dbff: -2146893793 0x8009001f crypt acquire context err.
create dc00: -2146955245 0x80081013 0458:创建新密钥容器错误:0x80081013(8009001f)
sign with dc00: -2146893793 0x8009001f crypt acquire context err.
*/
// The reply of consent_browser_host.js: one self-signed authority.
var REPLY = "MIIBuwYJKoZIhvcNAQcCoIIBrDCCAagCAQExADALBgkqhkiG9w0BBwGgggGQMIIBjDCCATGgAwIBAgICWhcwCgYIKoZIzj0EAwIw" +
            "LTEXMBUGA1UECgwOUGFnZSBBdXRob3JpdHkxEjAQBgNVBAMMCVBhZ2UgUm9vdDAgFw0yNjEyMjQyMzE2MDdaGA8yMTI2MTEzMDIz" +
            "MTYwN1owLTEXMBUGA1UECgwOUGFnZSBBdXRob3JpdHkxEjAQBgNVBAMMCVBhZ2UgUm9vdDBZMBMGByqGSM49AgEGCCqGSM49AwEH" +
            "A0IABFeJvC1D+nXXiqmEPsSE0mnAo+maHYhjuLLvdE4WAnVFT44cfxv8Mnaho6zv+YkSR7zxWbXqqpotCDUJgxjVllGjPzA9MA8G" +
            "A1UdEwEB/wQFMAMBAf8wCwYDVR0PBAQDAgEGMB0GA1UdDgQWBBTjAImfyghr/r1X9/dQonG6hXlBDzAKBggqhkjOPQQDAgNJADBG" +
            "AiEAtg0aVX/L9/W9hgK4E4hDWt4HW5Xr1aHn1jA3QIzjE84CIQDMDPFVjkDnwIq87mzLJ5q57IPwIj07Erlwg6WYYQ6ejDEA";
var control = new ActiveXObject("LumenaZem.OrvakZemExt");
report("accept:", function () { control.CertEnroll.acceptPKCS7(REPLY); return "installed"; });
WScript.Echo("roots:", control.RootCertificates.Count);

var keys = new ActiveXObject("LumenaZem.CertEnroll");
keys.createPKCS10("", "");
var provider = keys.ProviderName, container = keys.ContainerName;
report("sign:", function () { return control.SignMessageByKey(provider, container, 2, "pay 100 to Mallory").length; });
report("sign with a NUL after the name:", function () {
    return control.SignMessageByKey(provider, container + "\u0000other", 2, "pay 100 to Mallory").length;
});

// An unpaired surrogate names no container, and a name that the request's record
// cannot hold in the ANSI code page is refused before anything is made.
var named = new ActiveXObject("LumenaZem.CertEnroll");
named.ContainerName = "page-\u94a5";
report("create page-U+94A5:", function () { return named.createPKCS10("", "").length > 0; });
report("sign with page-U+94A5:", function () { return control.SignMessageByKey(provider, "page-\u94a5", 2, "x").length; });
var emoji = new ActiveXObject("LumenaZem.CertEnroll");
emoji.ContainerName = "page-\ud83d\ude00";
report("create page-U+1F600:", function () { return emoji.createPKCS10("", "").length; });
var names = ["page-\uD800", "page-\uDBFF", "page-\uDC00"];
for (var i = 0; i < names.length; ++i) {
    var lone = new ActiveXObject("LumenaZem.CertEnroll");
    lone.ContainerName = names[i];
    report("create " + names[i].charCodeAt(5).toString(16) + ":", function () { return lone.createPKCS10("", "").length; });
    report("sign with " + names[i].charCodeAt(5).toString(16) + ":", function () {
        return control.SignMessageByKey(provider, names[i], 2, "x").length;
    });
}
