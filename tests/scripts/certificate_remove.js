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
var control = new ActiveXObject("LumenaZem.OrvakZem");
var certificates = control.MyCertificates;
var first = certificates.Item(1), second = certificates.Item(2);
first.Remove();
WScript.Echo("after Remove:", control.MyCertificates.Count, withoutNul(first.Subject), first.SerialNumber.length > 0);
var signature = control.SignMessageByKey(withoutNul(first.CSP), withoutNul(first.KeyContainer), 2, "still here", 8, 1, 1);
WScript.Echo("its key still signs:", signature.length);
second.RemoveEx(false);
WScript.Echo("after RemoveEx:", control.MyCertificates.Count);
failureOrValue("emptied object:", function () { return second.Subject; });
failureOrValue("RemoveEx again:", function () { return second.RemoveEx(false); });
failureOrValue("Remove on an empty object:",
               function () { return new ActiveXObject("LumenaZem.Certificate").Remove(); });
