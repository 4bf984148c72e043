// An uncaught failure is reported with the script's line, and the exit code is 1.
// exit: 1
/* expect:
before
*/
/* expect-stderr:
uncaught_error.js(11): error DISP_E_UNKNOWNNAME (0x80020006): Unknown name
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
WScript.Echo("before");
control.NoSuchMember;
WScript.Echo("not reached");
