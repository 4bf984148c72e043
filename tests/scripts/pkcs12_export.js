// ExportPKCS12 and ExportPKCS12Ex from a script, in a host that is no browser and
// has set no safety options: the option is checked before anything else, no file
// without a key, EXPORT_DELETE deletes without asking (not with the Ex member's
// bFlag false), EXPORT_DISABLE leaves a key that a second export cannot take, a
// name outside the ANSI code page comes back converted, and bFlag true asks.
// setup: for n in keep delete stays locked; do {here}/fixture_pfx.sh $n || exit 1; done
// setup: printf 'secret\n' >{profile}/password
// setup: for n in keep delete stays locked; do {bin}/lzcert import --password-file {profile}/password {profile}/fixtures/$n.p12 >/dev/null || exit 1; done
// setup: openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {profile}/bare.key -out {profile}/bare.pem -subj "/CN=bare" -days 30 2>/dev/null
// setup: {bin}/lzcert add MY {profile}/bare.pem >/dev/null
// cwd: profile
/* expect:
empty object, opt 0: -2147483049 0x80000257 Error 0x80000257
empty object, opt 3: -2147483049 0x80000257 Error 0x80000257
empty object, opt 8: -2147483049 0x80000257 Error 0x80000257
empty object, opt 1: -2147467261 0x80004003 Invalid pointer
no key: -2146885628 0x80092004 Error 0x80092004
no key, file: -2147483134 0x80000202 Error 0x80000202
chain: no error keep.pfx
read back: true false
MY before: 5
delete: no error delete.pfx
MY after: 4 true CN=delete
Ex delete, bFlag false: no error stays.pfx
still there: true
disable: no error locked.pfx
second export: -2146893813 0x8009000b Error 0x8009000B
outside the code page: no error 备份?.pfx
Ex, bFlag true: -2147483086 0x80000232 Error 0x80000232
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
var empty = new ActiveXObject("LumenaZem.Certificate");
var options = [0, 3, 8, 1];
for (var i = 0; i < options.length; ++i) {
    (function (opt) {
        failureOrValue("empty object, opt " + opt + ":",
                       function () { return empty.ExportPKCS12("pw", opt, "x.pfx"); });
    })(options[i]);
}
failureOrValue("no key:",
               function () { return find(control.MyCertificates, "bare").ExportPKCS12("pw", 1, "bare.pfx"); });
failureOrValue("no key, file:", function () { return control.CheckPKCS12("bare.pfx", "pw"); });
failureOrValue("chain:",
               function () { return find(control.MyCertificates, "keep").ExportPKCS12("pw", 1, "keep.pfx"); });
WScript.Echo("read back:", control.CheckPKCS12("keep.pfx", "pw"), control.CheckPKCS12("keep.pfx", "other"));
WScript.Echo("MY before:", control.MyCertificates.Count);
var deleted = find(control.MyCertificates, "delete");
failureOrValue("delete:", function () { return deleted.ExportPKCS12("pw", 4, "delete.pfx"); });
WScript.Echo("MY after:", control.MyCertificates.Count, find(control.MyCertificates, "delete") === null, withoutNul(deleted.Subject));
failureOrValue("Ex delete, bFlag false:",
               function () { return find(control.MyCertificates, "stays").ExportPKCS12Ex("pw", 4, "stays.pfx", false); });
WScript.Echo("still there:", find(control.MyCertificates, "stays") !== null);
failureOrValue("disable:",
               function () { return find(control.MyCertificates, "locked").ExportPKCS12("pw", 2, "locked.pfx"); });
failureOrValue("second export:",
               function () { return find(control.MyCertificates, "locked").ExportPKCS12("pw", 1, "locked-again.pfx"); });
failureOrValue("outside the code page:",
               function () { return find(control.MyCertificates, "keep").ExportPKCS12("pw", 1, "备份\ud83d\ude00.pfx"); });
failureOrValue("Ex, bFlag true:",
               function () { return find(control.MyCertificates, "keep").ExportPKCS12Ex("pw", 1, "ex.pfx"); });
