// Failed calls throw an Error whose number is the result code and whose
// description is the error record's text or the code's standard text.
/* expect:
wrong name: true -2147352570 0x80020006 Unknown name true
wrong name in a put: -2147352570
missing required argument: -2147352561 0x8002000f Parameter not optional
wrong argument type: -2147352571 Type mismatch
*/
function failureDetails(label, f) {
    try {
        f();
        WScript.Echo(label, "no error");
    } catch (e) {
        WScript.Echo(label, e instanceof Error, e.number, "0x" + (e.number >>> 0).toString(16), e.description,
                     e.message === e.description);
    }
}
var control = new ActiveXObject("LumenaZem.OrvakZem");
failureDetails("wrong name:", function () { return control.NoSuchMember; });
try { control.NoSuchMember = 1; } catch (e) { WScript.Echo("wrong name in a put:", e.number); }

var collection = new ActiveXObject("LumenaZem.Certificates");
try { collection.Item(); } catch (e) {
    WScript.Echo("missing required argument:", e.number, "0x" + (e.number >>> 0).toString(16), e.description);
}
try { collection.Item("not a number"); } catch (e) { WScript.Echo("wrong argument type:", e.number, e.description); }
