// The script's arguments.
// args: one "two words" ""
/* expect:
3 3
one|two words|
one two words
*/
var a = WScript.Arguments;
WScript.Echo(a.length, a.Count());
WScript.Echo([a(0), a(1), a(2)].join("|"));
WScript.Echo(a.Item(0), a.Item(1));
