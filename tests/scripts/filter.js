// The control keeps one filter; its properties round-trip, a standalone filter is
// separate, and Clear empties everything.
/* expect:
same filter: true
fresh: [] [] [] [] 0
set: [/^CN=Alice/c] [CN=Issuer] [0A1B] [Some Provider] 1
through a second read: [/^CN=Alice/c] 1
cut at NUL: [ab] 2
any 32-bit value: -5 2147483647
standalone: [] 0
after Clear: [] [] [] [] 0
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
var filter = control.Filter;
WScript.Echo("same filter:", filter === control.Filter);

function show(label, f) {
    WScript.Echo(label, "[" + f.Subject + "]", "[" + f.Issuer + "]", "[" + f.SerialNumber + "]", "[" + f.CSP + "]",
                 f.UseLocalMachineCertStore);
}
show("fresh:", filter);
filter.Subject = "/^CN=Alice/c";
filter.Issuer = "CN=Issuer";
filter.SerialNumber = "0A1B";
filter.CSP = "Some Provider";
filter.UseLocalMachineCertStore = 1;
show("set:", filter);
WScript.Echo("through a second read:", "[" + control.Filter.Subject + "]", control.Filter.UseLocalMachineCertStore);

filter.Issuer = "ab\0cd";
WScript.Echo("cut at NUL:", "[" + filter.Issuer + "]", filter.Issuer.length);
filter.UseLocalMachineCertStore = -5;
var first = filter.UseLocalMachineCertStore;
filter.UseLocalMachineCertStore = 2147483647;
WScript.Echo("any 32-bit value:", first, filter.UseLocalMachineCertStore);

var standalone = new ActiveXObject("LumenaZem.CertFilter.1");
WScript.Echo("standalone:", "[" + standalone.Subject + "]", standalone.UseLocalMachineCertStore);

filter.Clear();
show("after Clear:", control.Filter);
