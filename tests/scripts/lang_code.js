// The control's language: "en" in any case reads back as "EN", anything else as "CN".
/* expect:
initial CN
en EN
EN EN
eN EN
CN CN
JP CN
 CN
EN  CN
ext en EN
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
WScript.Echo("initial", control.LangCode);
var values = ["en", "EN", "eN", "CN", "JP", "", "EN "];
for (var i = 0; i < values.length; ++i) {
    control.LangCode = values[i];
    WScript.Echo(values[i], control.LangCode);
}
var ext = new ActiveXObject("LumenaZem.OrvakZemExt.1");
ext.langcode = "en";
WScript.Echo("ext en", ext.LANGCODE);
