// Remove and RemoveEx from a script, in a host that is no browser and has set no
// safety options: both delete at once; the removed object of Remove still reads
// the certificate, that of RemoveEx is empty; the key container stays.
// setup: for n in first second; do {here}/fixture_pfx.sh $n || exit 1; done
// setup: printf 'secret\n' >{profile}/password
// setup: for n in first second; do {bin}/lzcert import --password-file {profile}/password {profile}/fixtures/$n.p12 >/dev/null || exit 1; done
/* expect:
after Remove: 1 CN=first true
its key still signs: 256
after RemoveEx: 0
emptied object: -2147467261 0x80004003 Invalid pointer
RemoveEx again: -2147467261 0x80004003 Invalid pointer
Remove on an empty object: -2147467261 0x80004003 Invalid pointer
*/
function failure(label, f) {
    try {
        WScript.Echo(label, "no error", f());
    } catch (e) {
        WScript.Echo(label, e.number, "0x" + (e.number >>> 0).toString(16), e.description);
    }
}
function text(value) { return value.replace(/\u0000/g, ""); }
var control = new ActiveXObject("LumenaZem.OrvakZem");
var certificates = control.MyCertificates;
var first = certificates.Item(1), second = certificates.Item(2);
first.Remove();
WScript.Echo("after Remove:", control.MyCertificates.Count, text(first.Subject), first.SerialNumber.length > 0);
var signature = control.SignMessageByKey(text(first.CSP), text(first.KeyContainer), 2, "still here", 8, 1, 1);
WScript.Echo("its key still signs:", signature.length);
second.RemoveEx(false);
WScript.Echo("after RemoveEx:", control.MyCertificates.Count);
failure("emptied object:", function () { return second.Subject; });
failure("RemoveEx again:", function () { return second.RemoveEx(false); });
failure("Remove on an empty object:", function () { return new ActiveXObject("LumenaZem.Certificate").Remove(); });
