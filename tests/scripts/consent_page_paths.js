// In a browser host every member that takes a file name asks before it opens,
// checks or creates the file, naming the path absolute and normal, and says when a
// destination would be replaced. After No a missing file, a folder and a present
// one give the same result, and no destination is made; Yes goes on.
// host-name: chrome.exe
// ui: scripted
// ui-answers: IDNO IDNO IDNO IDNO IDNO IDNO IDNO IDNO IDNO IDNO IDNO IDNO IDNO IDYES IDYES
// setup: {here}/envelope_fixture.sh {bin} --key MY alice 21
// setup: mkdir -p {profile}/files/folder && printf data >{profile}/files/present.txt && printf keep >{profile}/files/kept.txt
// on-line: refusals done => cd "$LZ_TEST_PROFILE/files" && test ! -e new.out && test ! -e new.pfx && test "$(cat kept.txt)" = keep
// on-line: done => cd "$LZ_TEST_PROFILE/files" && cmp present.txt decrypted.txt
// cwd: profile
/* expect:
SignFile, No: [] | [] | []
EncryptFileEx, No: -2147483135 User canceled | -2147483135 User canceled | -2147483135 User canceled
CheckPKCS12, No: -2147483135 User canceled | -2147483135 User canceled | -2147483135 User canceled
DecryptFileEx, No: -2147483135 User canceled
SignFileEx over a file, No: [false]
ImportPKCS12Ex, No: -2147483135 User canceled
ExportPKCS12, No: -2147483135 User canceled
refusals done
EncryptFileEx, Yes: [true]
DecryptFileEx, Yes: [true]
done
--- shown ---
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图使用你的数字证书对文件“{profile}/files/missing.txt”进行数字签名。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图使用你的数字证书对文件“{profile}/files/folder”进行数字签名。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图使用你的数字证书对文件“{profile}/files/present.txt”进行数字签名。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图读取文件“{profile}/files/missing.txt”，将其加密后写入文件“{profile}/files/new.out”。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图读取文件“{profile}/files/folder”，将其加密后写入文件“{profile}/files/new.out”。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图读取文件“{profile}/files/present.txt”，将其加密后写入文件“{profile}/files/new.out”。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图读取证书备份文件{profile}/files/missing.txt并检查其密码。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图读取证书备份文件{profile}/files/folder并检查其密码。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图读取证书备份文件{profile}/files/present.txt并检查其密码。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图解密文件“{profile}/files/present.txt”，并将解密后的内容写入文件“{profile}/files/new.out”。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图使用你的数字证书对文件“{profile}/files/present.txt”进行数字签名，并将签名写入文件“{profile}/files/kept.txt”（该文件已存在，将被替换）。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图将证书备份文件{profile}/files/present.txt导入到当前计算机。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图将主题为“CN=alice”的数字证书备份到文件：{profile}/files/new.pfx。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":7}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图读取文件“{profile}/files/present.txt”，将其加密后写入文件“{profile}/files/message.b64”。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":6}
{"kind":"messagebox","owner":null,"caption":"证书助手","text":"当前网站正在试图解密文件“{profile}/files/message.b64”，并将解密后的内容写入文件“{profile}/files/decrypted.txt”。是否继续？","buttons":["Yes","No"],"icon":"none","defaultButton":"No","style":260,"answer":6}
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
var alice = control.MyCertificates.Item(1);
var toAlice = new ActiveXObject("LumenaZem.Certificates");
toAlice.Add(alice);
var files = "files/";
var kinds = ["missing.txt", "folder", "present.txt"];
function eachKind(label, f) {
    var results = [];
    for (var i = 0; i < kinds.length; ++i)
        results.push(result(function () { return f(files + kinds[i]); }, numberAndDescription));
    WScript.Echo(label, results.join(" | "));
}
eachKind("SignFile, No:", function (name) { return alice.SignFile(name); });
eachKind("EncryptFileEx, No:", function (name) { return toAlice.EncryptFileEx(name, files + "new.out", 4); });
eachKind("CheckPKCS12, No:", function (name) { return control.CheckPKCS12(name, "pw"); });
reportInBrackets("DecryptFileEx, No:", function () {
    return control.DecryptFileEx(files + "present.txt", files + "new.out", 1);
}, numberAndDescription);
reportInBrackets("SignFileEx over a file, No:", function () {
    return alice.SignFileEx(files + "present.txt", files + "kept.txt", 4);
}, numberAndDescription);
reportInBrackets("ImportPKCS12Ex, No:", function () {
    return control.ImportPKCS12Ex("./files/folder/../present.txt", "pw", 0, false);
}, numberAndDescription);
reportInBrackets("ExportPKCS12, No:", function () {
    return alice.ExportPKCS12("pw", 1, files + "folder/../new.pfx");
}, numberAndDescription);
WScript.Echo("refusals done");
reportInBrackets("EncryptFileEx, Yes:", function () {
    return toAlice.EncryptFileEx(files + "present.txt", files + "message.b64", 4);
}, numberAndDescription);
reportInBrackets("DecryptFileEx, Yes:", function () {
    return control.DecryptFileEx(files + "message.b64", files + "decrypted.txt", 1);
}, numberAndDescription);
WScript.Echo("done");
