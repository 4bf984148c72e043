// Members are found by name in any letter case; optional arguments may be left out.
/* expect:
EN
a subject
0
empty after Clear: true
0
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
control.LANGCODE = "en";
WScript.Echo(control.langcode);

var filter = control.fILTER;
filter.sUbJeCt = "a subject";
WScript.Echo(control.Filter.SUBJECT);
filter.usELocalmachinecertstore = 7;
filter.clear();
WScript.Echo(filter.UseLocalMachineCertStore);
WScript.Echo("empty after Clear:", filter.Subject === "");

var collection = new ActiveXObject("LumenaZem.Certificates");
WScript.Echo(collection.COUNT);
