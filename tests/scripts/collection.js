// A collection created directly starts empty; Item counts from 1, Remove from 0,
// and an enumerator sees the entries in order.
/* expect:
empty: 0
Item(1): 0x80004005
(1): 0x80004005
Remove(0): 0x80070057
enumerator at end: true
two entries: 2
Item(1) is the first: true
Item(0) and Item(-1) are the first: true true
Item(2) and (2) are the second: true true
Item(3): 0x80004005
walked: first,second
after moveFirst: first
Remove(2): 0x80070057
after Remove(0): 1 second
*/
function outcome(f) {
    try { f(); return "no error"; } catch (e) { return "0x" + (e.number >>> 0).toString(16); }
}

var collection = new ActiveXObject("LumenaZem.Certificates");
WScript.Echo("empty:", collection.Count);
WScript.Echo("Item(1):", outcome(function () { collection.Item(1); }));
WScript.Echo("(1):", outcome(function () { collection(1); }));
WScript.Echo("Remove(0):", outcome(function () { collection.Remove(0); }));
WScript.Echo("enumerator at end:", new Enumerator(collection).atEnd());

var first = new ActiveXObject("LumenaZem.Certificate");
var second = new ActiveXObject("LumenaZem.Certificate");
collection.Add(first);
collection.Add(second);
WScript.Echo("two entries:", collection.Count);
WScript.Echo("Item(1) is the first:", collection.Item(1) === first);
WScript.Echo("Item(0) and Item(-1) are the first:", collection.Item(0) === first, collection.Item(-1) === first);
WScript.Echo("Item(2) and (2) are the second:", collection.Item(2) === second, collection(2) === second);
WScript.Echo("Item(3):", outcome(function () { collection.Item(3); }));

function name(item) { return item === first ? "first" : item === second ? "second" : "other"; }
var walked = [];
for (var e = new Enumerator(collection); !e.atEnd(); e.moveNext()) walked.push(name(e.item()));
WScript.Echo("walked:", walked.join(","));
e.moveFirst();
WScript.Echo("after moveFirst:", name(e.item()));

WScript.Echo("Remove(2):", outcome(function () { collection.Remove(2); }));
collection.Remove(0);
WScript.Echo("after Remove(0):", collection.Count, name(collection.Item(1)));
