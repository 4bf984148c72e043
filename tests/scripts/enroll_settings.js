// The enrollment object's settings: initial values, puts, Reset, Version, the
// control's one object (a later read sees what an earlier one set), and the cached list of providers.
/* expect:
initial: [] [] SHA1 1 1 2 0 1 1 1007
set: [LumenaZem Software Provider] [my-container] MD5 24 67108865 1 1 0 0
kept settings: [my-container]
after Reset: [] [] SHA1 1 1 2 0 1 1
type 1 first: Microsoft Base Cryptographic Provider v1.0
past the end: []
flags change nothing: true
type 24 first: Microsoft Enhanced RSA and AES Cryptographic Provider
no providers of type 999: []
*/
function settings(e) {
    return ["[" + e.ProviderName + "]", "[" + e.ContainerName + "]", e.HashAlgorithm, e.ProviderType, e.GenKeyFlags,
            e.KeySpec, e.UseExistingKeySet, e.DeleteRequestCert, e.WriteCertToCSP].join(" ");
}
var enroll = new ActiveXObject("LumenaZem.CertEnroll");
WScript.Echo("initial:", settings(enroll), enroll.Version());

enroll.ProviderName = "LumenaZem Software Provider";
enroll.ContainerName = "my-container";
enroll.HashAlgorithm = "MD5";
enroll.ProviderType = 24;
enroll.GenKeyFlags = 0x04000001;
enroll.KeySpec = 1;
enroll.UseExistingKeySet = 1;
enroll.DeleteRequestCert = 0;
enroll.WriteCertToCSP = 0;
WScript.Echo("set:", settings(enroll));

var control = new ActiveXObject("LumenaZem.OrvakZem");
var fromControl = control.CertEnroll;
fromControl.ContainerName = "my-container";
WScript.Echo("kept settings: [" + control.CertEnroll.ContainerName + "]");

enroll.Reset();
WScript.Echo("after Reset:", settings(enroll));

WScript.Echo("type 1 first:", enroll.enumProviders(0, 0));
var count = 0;
while (enroll.enumProviders(count, 0) !== "") ++count;
WScript.Echo("past the end: [" + enroll.enumProviders(count, 0) + "]");
WScript.Echo("flags change nothing:", enroll.enumProviders(1, 12345) === enroll.enumProviders(1, 0));
enroll.ProviderType = 24;
WScript.Echo("type 24 first:", enroll.enumProviders(0, 0));
enroll.ProviderType = 999;
WScript.Echo("no providers of type 999: [" + enroll.enumProviders(0, 0) + "]");
