// Helpers every script test may use: run_script_test.py runs each script with
// lzscript --prelude prelude.js. Not a test itself (it has no expect block).
//
// The line helpers print the label, then how a call went: what it returned, or
// the number of the error it threw and what the optional last argument `shown`
// picks of that error (number, hex and description unless told otherwise).
//
// The helpers call none of each other's public names, so that a script's own
// global of such a name (many a script has a `var hex`) breaks nothing here.

// A result code as unsigned hexadecimal digits: hex(-2147024809) is "80070057".
function hex(n) { return (n >>> 0).toString(16); }

// What a line shows of a caught error.
function numberHexAndDescription(e) { return e.number + " 0x" + (e.number >>> 0).toString(16) + " " + e.description; }
function numberAndHex(e) { return e.number + " 0x" + (e.number >>> 0).toString(16); }
function numberAndDescription(e) { return e.number + " " + e.description; }

function shownError(e, shown) { return (shown || numberHexAndDescription)(e); }

// "label no error", dropping what f returned, or "label <error>".
function failure(label, f, shown) {
    try {
        f();
        WScript.Echo(label, "no error");
    } catch (e) {
        WScript.Echo(label, shownError(e, shown));
    }
}

// "label no error <value>" or "label <error>".
function failureOrValue(label, f, shown) {
    try {
        WScript.Echo(label, "no error", f());
    } catch (e) {
        WScript.Echo(label, shownError(e, shown));
    }
}

// "label <value>" or "label <error>".
function report(label, f, shown) {
    try {
        WScript.Echo(label, f());
    } catch (e) {
        WScript.Echo(label, shownError(e, shown));
    }
}

// "[<value>]", where brackets show an empty text, or "<error>".
function result(f, shown) {
    try {
        return "[" + f() + "]";
    } catch (e) {
        return shownError(e, shown);
    }
}

// "label [<value>]" or "label <error>".
function reportInBrackets(label, f, shown) {
    try {
        WScript.Echo(label, "[" + f() + "]");
    } catch (e) {
        WScript.Echo(label, shownError(e, shown));
    }
}

// "ok", or the bare hex digits of the error f threw.
function code(f) {
    try {
        f();
        return "ok";
    } catch (e) {
        return (e.number >>> 0).toString(16);
    }
}

// Subjects and issuers end in a NUL; this takes out every one.
function withoutNul(value) { return value.replace(/\u0000/g, ""); }

// The first certificate of the collection with that common name, or null.
function find(collection, name) {
    for (var i = 1; i <= collection.Count; ++i)
        if (collection.Item(i).CommonName === name) return collection.Item(i);
    return null;
}

// A new certificate collection holding the arguments, in order.
function collectionOf() {
    var list = new ActiveXObject("LumenaZem.Certificates");
    for (var i = 0; i < arguments.length; ++i) list.Add(arguments[i]);
    return list;
}

// Base64 (other characters skipped) as lower-case hex, to look for DER inside.
function base64ToHex(text) {
    var alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    var out = "", bits = 0, value = 0;
    for (var i = 0; i < text.length; ++i) {
        var v = alphabet.indexOf(text.charAt(i));
        if (v < 0) continue;
        value = ((value << 6) | v) & 0xffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            var b = (value >> bits) & 255;
            out += (b < 16 ? "0" : "") + b.toString(16);
        }
    }
    return out;
}
