// A dialog member where nothing can show a dialog fails with the dialog's code and no
// record; the host then says what is missing instead of "Catastrophic failure".
/* expect:
GetExportPath: 0x8000ffff no user interface available to show a dialog (lzscript --ui=gtk or --ui=terminal shows one)
*/
var control = new ActiveXObject("LumenaZem.OrvakZem");
try {
    control.GetExportPath("backup.p12");
} catch (e) {
    WScript.Echo("GetExportPath:", "0x" + (e.number >>> 0).toString(16), e.description);
}
