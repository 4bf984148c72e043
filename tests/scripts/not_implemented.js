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
function report(label, f) {
    try {
        f();
        WScript.Echo(label, "no error");
    } catch (e) {
        WScript.Echo(label, e.number, "0x" + (e.number >>> 0).toString(16));
    }
}
var control = new ActiveXObject("LumenaZem.OrvakZem");
report("ImportPKCS12Ex without its two optional arguments:", function () {
    control.ImportPKCS12Ex("file.pfx", "password");
});
report("DecryptMessage without its option:", function () { control.DecryptMessage("message"); });
report("DecryptMessage without its message:", function () { control.DecryptMessage(); });
