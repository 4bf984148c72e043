// Removal, backup and import in a browser host, answered by the scripted
// responder: Remove and RemoveEx ask; ExportPKCS12 asks for a passed name and,
// after EXPORT_DELETE, before deleting; a name chosen in the save dialog needs no
// prompt, unless ExportPKCS12Ex's bFlag asks; ImportPKCS12 and ImportPKCS12Ex ask
// for a passed name, and only once for the confirmed file. Passed names are shown
// absolute.
// host-name: chrome.exe
// ui: scripted
// ui-answers: IDNO IDYES IDYES IDYES IDNO chosen chosen-ex IDYES IDYES IDYES IDNO CANCEL
// setup: for n in one two three; do {here}/fixture_pfx.sh $n || exit 1; done
// setup: printf 'secret\n' >{profile}/password
// setup: for n in one two three; do {bin}/lzcert import --password-file {profile}/password {profile}/fixtures/$n.p12 >/dev/null || exit 1; done
// cwd: profile
/* expect:
Remove, No: -2147483135 0x80000201 User canceled
Remove, Yes: no error undefined
RemoveEx(false), Yes: no error undefined
left: 1
export and delete, Yes then No: no error {profile}/three.pfx
kept: true
export to a chosen file: no error {profile}/chosen.pfx
Ex to a chosen file, Yes: no error {profile}/chosen-ex.pfx
import, Yes: no error CN=one
Ex import of that file, confirmed: no error CN=one
Ex import of it again, confirmed: no error CN=one
Ex import of another, Yes: no error CN=two
Ex import of the first again, No: -2147483135 0x80000201 User canceled
Ex import, dialog cancelled: -2147483135 0x80000201 User canceled
--- shown ---
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图删除主题为“CN=one”的证书。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图删除主题为“CN=one”的证书。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":6}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"正在试图删除主题为“CN=two”的证书。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":6}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图将主题为“CN=three”的数字证书备份到文件：{profile}/three.pfx。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":6}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"证书已成功备份，将要删除证书，是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"save","owner":null,"wide":false,"title":"保存证书","filter":[["证书备份文件(*.pfx;*.p12)","*.pfx;*.p12"]],"defaultExtension":"pfx","flags":8423426,"initialName":"","bufferSize":256,"path":"{profile}/chosen.pfx","error":0}
{"kind":"save","owner":null,"wide":false,"title":"保存证书","filter":[["证书备份文件(*.pfx;*.p12)","*.pfx;*.p12"]],"defaultExtension":"pfx","flags":8423426,"initialName":"","bufferSize":256,"path":"{profile}/chosen-ex.pfx","error":0}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"正在试图将主题为“CN=three”的数字证书备份到文件：{profile}/chosen-ex.pfx。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":6}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图将证书备份文件{profile}/fixtures/one.p12导入到当前计算机。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":6}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图将证书备份文件{profile}/fixtures/two.p12导入到当前计算机。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":6}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图将证书备份文件{profile}/fixtures/one.p12导入到当前计算机。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"open","owner":null,"wide":true,"title":"选择证书文件","filter":[["证书备份文件(*.pfx;*.p12)","*.pfx;*.p12"]],"defaultExtension":"pfx","flags":8392708,"initialName":"","bufferSize":260,"path":"","error":0}
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
var one = find(control.MyCertificates, "one");
failureOrValue("Remove, No:", function () { return one.Remove(); });
failureOrValue("Remove, Yes:", function () { return one.Remove(); });
failureOrValue("RemoveEx(false), Yes:", function () { return find(control.MyCertificates, "two").RemoveEx(false); });
WScript.Echo("left:", control.MyCertificates.Count);
var three = find(control.MyCertificates, "three");
failureOrValue("export and delete, Yes then No:", function () { return three.ExportPKCS12("pw", 4, "three.pfx"); });
WScript.Echo("kept:", find(control.MyCertificates, "three") !== null);
failureOrValue("export to a chosen file:", function () { return three.ExportPKCS12("pw", 1); });
failureOrValue("Ex to a chosen file, Yes:", function () { return three.ExportPKCS12Ex("pw", 1); });
failureOrValue("import, Yes:",
               function () { return withoutNul(control.ImportPKCS12("fixtures/one.p12", "secret").Subject); });
failureOrValue("Ex import of that file, confirmed:",
               function () { return withoutNul(control.ImportPKCS12Ex("fixtures/one.p12", "secret").Subject); });
failureOrValue("Ex import of it again, confirmed:",
               function () { return withoutNul(control.ImportPKCS12Ex("./fixtures/../fixtures/one.p12", "secret").Subject); });
failureOrValue("Ex import of another, Yes:",
               function () { return withoutNul(control.ImportPKCS12Ex("fixtures/two.p12", "secret").Subject); });
failureOrValue("Ex import of the first again, No:",
               function () { return control.ImportPKCS12Ex("fixtures/one.p12", "secret"); });
failureOrValue("Ex import, dialog cancelled:", function () { return control.ImportPKCS12Ex("", "secret"); });
