// After the module is unregistered, its ProgIDs are unknown, its classes are not
// registered and its type library is gone.
// registration: unregistered
// run-fails: lzreg query "HKCR\TypeLib\{33E2CD35-5C0B-4C29-BA28-7E93D9882011}"
/* expect:
by ProgID: 0x800401f3 Invalid class string
by versioned ProgID: 0x800401f3 Invalid class string
by class identifier: 0x80040154 Class not registered
*/
function attempt(label, name) {
    try {
        new ActiveXObject(name);
        WScript.Echo(label, "created");
    } catch (e) {
        WScript.Echo(label, "0x" + (e.number >>> 0).toString(16), e.description);
    }
}
attempt("by ProgID:", "LumenaZem.OrvakZem");
attempt("by versioned ProgID:", "LumenaZem.CertEnroll.1");
attempt("by class identifier:", "{D62D59C7-CBBE-47F6-BFAA-2D37CBF32011}");
