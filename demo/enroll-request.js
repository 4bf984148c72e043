// Enrollment, first half: a key pair in the default provider and the PKCS#10 request
// for it, printed in Base64 for the authority.
var control = new ActiveXObject("LumenaZem.OrvakZem");
var enroll = control.CertEnroll;
WScript.Echo("# providers of type 1: " + [enroll.enumProviders(0, 0), enroll.enumProviders(1, 0)].join("; ") + "; ...");
var request = enroll.createPKCS10("", "");
WScript.Echo("# new key pair in container " + enroll.ContainerName + " of \"" + enroll.ProviderName + "\"");
WScript.Echo(request);
