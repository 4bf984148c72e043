// Leaving out optional arguments reaches the member, leaving out a required one is
// refused before. ImportPKCS12Ex's omitted bFlag arrives as true, so it asks before
// touching "file.pfx", and a host that can show nothing fails the prompt
// (0x80000200 | 50); DecryptMessage fails as it does for the text "message", which
// is no enveloped message.
/* expect:
ImportPKCS12Ex without its two optional arguments: -2147483086 0x80000232
DecryptMessage without its option: -2146881269 0x8009310b
DecryptMessage without its message: -2147352561 0x8002000f
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
failure("ImportPKCS12Ex without its two optional arguments:", function () {
    control.ImportPKCS12Ex("file.pfx", "password");
}, numberAndHex);
failure("DecryptMessage without its option:", function () { control.DecryptMessage("message"); }, numberAndHex);
failure("DecryptMessage without its message:", function () { control.DecryptMessage(); }, numberAndHex);
