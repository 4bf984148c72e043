// The members that only run a file dialog, and View, in a host that can show
// nothing: an empty export name needs no dialog; every dialog fails at once with
// its error code (0xFFFF, as 0x80000200 | e); View on an empty object is refused.
/* expect:
control GetExportPath(""): []
control GetExportPath("backup.pfx"): -2147418113 0x8000ffff
enrollment GetImportPath(""): -2147418113 0x8000ffff
enrollment GetExportPath("backup.pfx"): -2147418113 0x8000ffff
empty certificate View: -2147467261 0x80004003
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
var enroll = new ActiveXObject("LumenaZem.CertEnroll");
var certificate = new ActiveXObject("LumenaZem.Certificate");
reportInBrackets("control GetExportPath(\"\"):", function () { return control.GetExportPath(""); }, numberAndHex);
reportInBrackets("control GetExportPath(\"backup.pfx\"):",
                 function () { return control.GetExportPath("backup.pfx"); }, numberAndHex);
reportInBrackets("enrollment GetImportPath(\"\"):", function () { return enroll.GetImportPath(""); }, numberAndHex);
reportInBrackets("enrollment GetExportPath(\"backup.pfx\"):",
                 function () { return enroll.GetExportPath("backup.pfx"); }, numberAndHex);
reportInBrackets("empty certificate View:", function () { certificate.View(); return "shown"; }, numberAndHex);
