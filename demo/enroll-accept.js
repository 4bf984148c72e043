// Enrollment, second half: the authority's PKCS#7 reply (the first argument) is
// accepted; the new certificate appears in the personal store linked to its key,
// and the key signs a message by its container's name.
var control = new ActiveXObject("LumenaZem.OrvakZem");
control.CertEnroll.acceptPKCS7(WScript.Arguments(0));
WScript.Echo("reply accepted; root store now holds:", control.RootCertificates.Item(1).CommonName);
control.Filter.Subject = "/CN=Demo Enrolled/";
var mine = control.MyCertificates.Item(1);
WScript.Echo("enrolled:", mine.CommonName, "serial", mine.SerialNumber, "key usage", mine.KeyUsage);
WScript.Echo("  key link:", mine.KeyContainer, "in", "\"" + mine.CSP + "\"");
WScript.Echo("  PEM starts:", mine.GetEncodedCert().split("\n")[0]);
var signature = control.SignMessageByKey(mine.CSP, mine.KeyContainer, 2, "signed by the enrolled key", 8);
WScript.Echo("raw SHA-1 signature by the container (hex, " + signature.length / 2 + " bytes):", signature.substring(0, 32) + "...");
