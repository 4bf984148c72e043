// Members whose operations are still to come fail with E_NOTIMPL.
/* expect:
SignMessageByKey: -2147467263 0x80004001
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
try {
    control.SignMessageByKey("provider", "container", 2, "message");
    WScript.Echo("SignMessageByKey: no error");
} catch (e) {
    WScript.Echo("SignMessageByKey:", e.number, "0x" + (e.number >>> 0).toString(16));
}
