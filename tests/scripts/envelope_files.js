// EncryptFileEx and DecryptFileEx from a script: the file forms of opt, openssl
// opening our files with either key, and failures that create no destination.
// setup: {here}/envelope_fixture.sh {bin} --key MY alice 21
// setup: {here}/envelope_fixture.sh {bin} --key MY bob 22
// setup: {here}/envelope_fixture.sh {bin} AddressBook carol 23
// setup: mkdir -p {profile}/files && head -c 300001 /dev/urandom > {profile}/files/source.bin && printf keep > {profile}/files/keep.txt
// args: {profile}/files/
// on-line: files written => cd "$LZ_TEST_PROFILE/files" && k="$LZ_TEST_PROFILE/fixtures" && for f in out1 out5 out0 outhex; do cmp $f.bin source.bin; done && grep -qE '^[A-Za-z0-9+/]+=*$' msg.b64 && grep -qE '^[0-9a-f]+$' msg.hex && for who in alice bob; do openssl base64 -d -A -in msg.b64 | openssl smime -decrypt -binary -inform DER -inkey "$k/$who.key" -recip "$k/$who.pem" | cmp - source.bin; done && openssl cms -cmsout -print -inform DER -in msg.der | grep -q des-ede3-cbc
// on-line: failures done => cd "$LZ_TEST_PROFILE/files" && test ! -e never1 && test ! -e never2 && test "$(cat keep.txt)" = keep
/* expect:
EncryptFileEx opt 4: true
DecryptFileEx opt 1: true
DecryptFileEx opt 5: true
EncryptFileEx opt 1: true
DecryptFileEx opt 0: true
EncryptFileEx opt 8: true
DecryptFileEx opt 2: true
files written
missing source: -2147483134 0x80000202
no key for the message: -2146885620 0x8009200c
no key, existing destination: -2146885620 0x8009200c
destination folder missing: -2147483133 0x80000203
failures done
*/
var dir = WScript.Arguments(0);
var control = new ActiveXObject("LumenaZem.OrvakZem");
var my = control.MyCertificates;
var both = collectionOf(find(my, "alice"), find(my, "bob"));
var carol = collectionOf(find(control.OtherCertificates, "carol"));
var source = dir + "source.bin";

WScript.Echo("EncryptFileEx opt 4:", both.EncryptFileEx(source, dir + "msg.b64", 4));
WScript.Echo("DecryptFileEx opt 1:", control.DecryptFileEx(dir + "msg.b64", dir + "out1.bin", 1));
// Bit 4 is not read when decrypting: the plaintext bytes are written.
WScript.Echo("DecryptFileEx opt 5:", control.DecryptFileEx(dir + "msg.b64", dir + "out5.bin", 5));
// Bit 1 is not read when encrypting: the message bytes themselves.
WScript.Echo("EncryptFileEx opt 1:", both.EncryptFileEx(source, dir + "msg.der", 1));
WScript.Echo("DecryptFileEx opt 0:", control.DecryptFileEx(dir + "msg.der", dir + "out0.bin", 0));
WScript.Echo("EncryptFileEx opt 8:", both.EncryptFileEx(source, dir + "msg.hex", 8));
WScript.Echo("DecryptFileEx opt 2:", control.DecryptFileEx(dir + "msg.hex", dir + "outhex.bin", 2));
WScript.Echo("files written");

failure("missing source:", function () { both.EncryptFileEx(dir + "missing.bin", dir + "never1", 4); }, numberAndHex);
carol.EncryptFileEx(source, dir + "carol.b64", 4);
failure("no key for the message:",
        function () { control.DecryptFileEx(dir + "carol.b64", dir + "never2", 1); }, numberAndHex);
failure("no key, existing destination:", function () {
    control.DecryptFileEx(dir + "carol.b64", dir + "keep.txt", 1);
}, numberAndHex);
failure("destination folder missing:", function () {
    control.DecryptFileEx(dir + "msg.b64", dir + "no/such/folder/out.bin", 1);
}, numberAndHex);
WScript.Echo("failures done");
