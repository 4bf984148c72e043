// The path members through the file dialogs the user answers: the chosen file comes
// back as a full path, a cancelled dialog is "User canceled" (0x80000201); each
// dialog shows its profile's title, filter, default extension, flags and buffer.
// ui: scripted
// ui-answers: /tmp/lz-backup.pfx CANCEL /tmp/lz-enroll-backup
/* expect:
control GetExportPath("backup.pfx"): [/tmp/lz-backup.pfx]
enrollment GetImportPath(""): -2147483135 User canceled
enrollment GetExportPath("x"): [/tmp/lz-enroll-backup.pfx]
--- shown ---
{"kind":"save","owner":null,"wide":false,"title":"保存证书","filter":[["证书备份文件(*.pfx;*.p12)","*.pfx;*.p12"]],"defaultExtension":"pfx","flags":8423426,"initialName":"backup.pfx","bufferSize":256,"path":"/tmp/lz-backup.pfx","error":0}
{"kind":"open","owner":null,"wide":false,"title":"选择证书文件","filter":[["证书备份文件(*.pfx;*.p12)","*.pfx;*.p12"]],"defaultExtension":"pfx","flags":8392708,"initialName":"","bufferSize":256,"path":"","error":0}
{"kind":"save","owner":null,"wide":false,"title":"备份证书","filter":[["证书备份文件(*.pfx;*.p12)","*.pfx;*.p12"]],"defaultExtension":"pfx","flags":8423426,"initialName":"x","bufferSize":256,"path":"/tmp/lz-enroll-backup.pfx","error":0}
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
var enroll = new ActiveXObject("LumenaZem.CertEnroll");
reportInBrackets("control GetExportPath(\"backup.pfx\"):",
                 function () { return control.GetExportPath("backup.pfx"); }, numberAndDescription);
reportInBrackets("enrollment GetImportPath(\"\"):",
                 function () { return enroll.GetImportPath(""); }, numberAndDescription);
reportInBrackets("enrollment GetExportPath(\"x\"):",
                 function () { return enroll.GetExportPath("x"); }, numberAndDescription);
