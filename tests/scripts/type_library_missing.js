// With the classes registered but the type library's registration removed, an
// object is still created, and every access by name fails with the loading error.
// run: lzreg delete "HKCR\TypeLib\{33E2CD35-5C0B-4C29-BA28-7E93D9882011}" /f
/* expect:
created
LangCode: 0x8002801d Library not registered
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
WScript.Echo("created");
try {
    control.LangCode;
} catch (e) {
    WScript.Echo("LangCode:", "0x" + (e.number >>> 0).toString(16), e.description);
}
