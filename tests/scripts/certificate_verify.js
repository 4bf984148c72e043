// Verify on a hierarchy made with openssl: a good chain, an expired certificate,
// revoked ones with the CRL in "CA" with and without checkCRL, no reachable
// revocation information, an untrusted root; certificates listed from the machine's
// stores use the machine's engine (which sees none of the user's authorities); a
// chain that does not hold is not trusted with checkCRL too, though its revocation
// is unknown as well; an empty object answers E_POINTER.
// setup: sh {here}/fixture_chain.sh {bin}
// setup: sh {here}/fixture_certificate.sh {bin} MY lonely "/CN=Lonely" 7
/* expect:
Good 0 0
Revoked 0 800b010c
Expired 800b0101 800b0101
Revoked Expired 800b0101 800b010c
Unreachable 0 800b010e
Lonely 800b010a 800b010a
machine:
Machine Good 0 0
Good 800b010a 800b010a
empty: 80004003
*/
function show(certificates) {
    for (var i = 1; i <= certificates.Count; ++i) {
        var c = certificates.Item(i);
        WScript.Echo(c.CommonName, hex(c.Verify()), hex(c.Verify(1)));
    }
}

var control = new ActiveXObject("LumenaZem.OrvakZem");
show(control.MyCertificates);
WScript.Echo("machine:");
var machine = new ActiveXObject("LumenaZem.OrvakZem");
machine.Filter.UseLocalMachineCertStore = 1;
show(machine.MyCertificates);
var empty = new ActiveXObject("LumenaZem.Certificate");
WScript.Echo("empty:", code(function () { return empty.Verify(); }));
