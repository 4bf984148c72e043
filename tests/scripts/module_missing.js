// A class whose registered module is gone says which class, which file, why it does not
// load, and how to mend it, instead of the bare "Module for class not found".
// run: lzreg add "HKCU\Software\Classes\CLSID\{D62D59C7-CBBE-47F6-BFAA-2D37CBF32011}\InprocServer32" /ve /d /nonexistent/LumenaZem.so /f
/* expect:
0x800401f8 Module for class not found: LumenaZem.OrvakZem is registered to /nonexistent/LumenaZem.so (/nonexistent/LumenaZem.so: cannot open shared object file: No such file or directory); register the installed modules again with lzregsvr PREFIX/lib
*/
try {
    new ActiveXObject("LumenaZem.OrvakZem");
} catch (e) {
    WScript.Echo("0x" + (e.number >>> 0).toString(16), e.description);
}
