// Without registration nothing of the module can be created.
// registration: none
/* expect:
0x800401f3 Invalid class string
*/
try {
    new ActiveXObject("LumenaZem.OrvakZem.1");
} catch (e) {
    WScript.Echo("0x" + (e.number >>> 0).toString(16), e.description);
}
