// One file member over SOURCE into DESTINATION, for the crash tests:
//   lzscript file_members.js sign|encrypt|decrypt|export SOURCE DESTINATION [NAME]
// with the personal store's certificate of common name NAME (default "member",
// linked to its key) as signer, recipient and the certificate exported. Prints the
// member's result.
var kind = WScript.Arguments(0), source = WScript.Arguments(1), destination = WScript.Arguments(2);
var name = WScript.Arguments.length > 3 ? WScript.Arguments(3) : "member";
var control = new ActiveXObject("LumenaZem.OrvakZem");
var my = control.MyCertificates, mine = null;
for (var i = 1; i <= my.Count && !mine; ++i)
    if (my.Item(i).CommonName === name) mine = my.Item(i);
if (kind === "sign") {
    WScript.Echo(mine.SignFileEx(source, destination, 16));
} else if (kind === "encrypt") {
    var recipients = new ActiveXObject("LumenaZem.Certificates");
    recipients.Add(mine);
    WScript.Echo(recipients.EncryptFileEx(source, destination, 4));
} else if (kind === "decrypt") {
    WScript.Echo(control.DecryptFileEx(source, destination, 1));
} else {
    WScript.Echo(mine.ExportPKCS12("kill", 1, destination) !== "");
}
