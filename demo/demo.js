// A walk through the objects as a page script drives them.
var control = new ActiveXObject("LumenaZem.OrvakZem");
WScript.Echo("control created; language:", control.LangCode);
control.LangCode = "en";
WScript.Echo("language after setting \"en\":", control.LangCode);

function list(label) {
    var names = [];
    for (var e = new Enumerator(control.MyCertificates); !e.atEnd(); e.moveNext()) names.push(e.item().CommonName);
    WScript.Echo(label + ":", names.length ? names.join(", ") : "(none)");
}
list("personal certificates");
var filter = control.Filter;
filter.Subject = "/CN=Demo/";
WScript.Echo("filter subject:", control.Filter.Subject, "(same filter object:", filter.Subject === control.Filter.Subject, ")");
list("subjects matching /CN=Demo/");
filter.Subject = "/demo bob/c";
list("subjects matching /demo bob/c, ignoring case");
filter.Clear();

var classes = ["OrvakZem", "OrvakZemExt", "Certificate", "Certificates", "CertFilter", "CertEnroll"];
for (var i = 0; i < classes.length; ++i) {
    new ActiveXObject("LumenaZem." + classes[i] + ".1");
    WScript.Echo("created LumenaZem." + classes[i] + ".1");
}

var collection = new ActiveXObject("LumenaZem.Certificates");
WScript.Echo("an empty collection counts", collection.Count);
for (var e = new Enumerator(collection); !e.atEnd(); e.moveNext())
    WScript.Echo("never reached");

try {
    control.NoSuchMember;
} catch (error) {
    WScript.Echo("unknown member:", (error.number >>> 0).toString(16), error.description);
}
