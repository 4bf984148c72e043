// Every class is created by its version-independent ProgID and by its ".1" ProgID.
/* expect:
LumenaZem.OrvakZem LumenaZem.OrvakZem.1
LumenaZem.OrvakZemExt LumenaZem.OrvakZemExt.1
LumenaZem.Certificate LumenaZem.Certificate.1
LumenaZem.Certificates LumenaZem.Certificates.1
LumenaZem.CertFilter LumenaZem.CertFilter.1
LumenaZem.CertEnroll LumenaZem.CertEnroll.1
*/
var classes = ["OrvakZem", "OrvakZemExt", "Certificate", "Certificates", "CertFilter", "CertEnroll"];
for (var i = 0; i < classes.length; ++i) {
    var names = [];
    var progIds = ["LumenaZem." + classes[i], "LumenaZem." + classes[i] + ".1"];
    for (var j = 0; j < progIds.length; ++j) {
        if (new ActiveXObject(progIds[j]) !== null) names.push(progIds[j]);
    }
    WScript.Echo(names.join(" "));
}
