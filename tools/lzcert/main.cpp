// lzcert: lists, adds, shows and deletes the certificates of the system stores.
#include "commands.h"
#include "profile_backup.h"
#include "tools/common/usage.h"

#include "platform/base/core_dumps.h"

#include <cstdio>
#include <string>
#include <utility>

namespace {

using lzcert::Arguments;
using lzcert::Format;
using lzcert::kUsage;
using lzcert::kUsageSaid;

// Adjacent literals that the compiler joins into one string, printed with fputs so that a percent
// sign would need no escaping. Nothing ties it to the code: an option or command added in main has
// to be described here by hand.
const char* const kUsageText =
    "usage: lzcert list [--machine] [--format=text|json|tsv] [STORE]\n"
    "       lzcert add [--machine] STORE FILE      (certificates, CRLs and PKCS#7 bundles (.p7b),\n"
    "                                              DER or PEM; several PEM blocks allowed; FILE -\n"
    "                                              reads standard input; a CRL replaces an older\n"
    "                                              one of the same issuer)\n"
    "       lzcert delete [--machine] STORE SHA1   (a certificate or a CRL)\n"
    "       lzcert find [--machine] [--format=text|json|tsv] TEXT [STORE]\n"
    "                                             (the certificates whose subject or issuer\n"
    "                                              contains TEXT, case ignored, or whose serial\n"
    "                                              or thumbprint's first digits TEXT gives)\n"
    "       lzcert find [--machine] [--format=text|json|tsv] [--subject TEXT] [--issuer TEXT]\n"
    "                   [--serial HEX] [--sha1 DIGITS] [STORE]\n"
    "                                             (the certificates of one store or all that\n"
    "                                              meet every criterion given: subject or issuer\n"
    "                                              containing TEXT, case ignored, the serial, the\n"
    "                                              thumbprint's first digits; exit 1 for none)\n"
    "       lzcert show [--machine] [--format=text|json|tsv] STORE SHA1\n"
    "       lzcert link [--machine] [--force] STORE SHA1 PROVIDER CONTAINER [KEYSPEC [TYPE]]\n"
    "                                             (links the certificate to a key container that\n"
    "                                              holds its key pair; KEYSPEC 1 exchange or 2\n"
    "                                              signature, by default the one that matches;\n"
    "                                              TYPE the provider type, default 1; --force\n"
    "                                              links without looking, KEYSPEC default 1)\n"
    "       lzcert import [--machine] [--password-file FILE] [--not-exportable] [--trust-roots] FILE.p12\n"
    "                                             (the certificates that have their private key\n"
    "                                              go into MY, each key into a new key container)\n"
    "       lzcert export [--machine] [--password-file FILE] STORE SHA1 FILE.p12\n"
    "                                             (the certificate with its private key)\n"
    "       lzcert export [--machine] [--der] STORE SHA1 FILE\n"
    "                                             (the certificate alone, PEM or with --der DER;\n"
    "                                              a FILE ending in .p12 or .pfx is PKCS#12)\n"
    "       lzcert verify [--machine] [--format=text|json|tsv] STORE SHA1 [--crl]\n"
    "       lzcert verify [--machine] [--format=text|json|tsv] FILE [--crl]\n"
    "                                             (builds the certificate's chain, with the\n"
    "                                              machine's engine for --machine, --crl also\n"
    "                                              checking its revocation; a FILE's first\n"
    "                                              certificate is checked, its other certificates\n"
    "                                              and CRLs help; exit 0 only for a good chain)\n"
    "       lzcert sign [--machine] [--attached] [--digest sha256|sha384|sha512|sha1|md5]\n"
    "                   [--pem|--der|--base64] [--out FILE] STORE SHA1 [FILE | --text TEXT]\n"
    "                                             (a PKCS#7 signature of the FILE's bytes, of\n"
    "                                              standard input without one, or of TEXT in\n"
    "                                              UTF-8, with the certificate's private key;\n"
    "                                              detached unless --attached; PEM by default)\n"
    "       lzcert verify-signature [--out FILE] SIGNATURE [FILE | --text TEXT]\n"
    "                                             (checks a detached SIGNATURE over the FILE or\n"
    "                                              TEXT, or an attached one alone, whose content\n"
    "                                              goes to --out or standard output; the signer's\n"
    "                                              certificate must travel in it; exit 0 only\n"
    "                                              for a good signature; the signer's chain is\n"
    "                                              lzcert verify's business)\n"
    "       lzcert encrypt [--cipher aes256|aes192|aes128|des3] [--pem|--der|--base64]\n"
    "                      [--out FILE] STORE SHA1 [FILE | --text TEXT]\n"
    "                                             (a PKCS#7 envelope of the content to the\n"
    "                                              certificate's key)\n"
    "       lzcert decrypt [--machine] [--out FILE] [FILE]\n"
    "                                             (opens an envelope, PEM, Base64 or DER, with\n"
    "                                              a key of a certificate in MY; --out is\n"
    "                                              written readable by its owner only)\n"
    "       lzcert backup [--machine] FILE         (the profile's registry, stores and key files in\n"
    "                                              a new file, mode 0600, while others use them)\n"
    "       lzcert restore [--machine] FILE        (writes a backup's registry, stores and key\n"
    "                                              files back into the profile)\n"
    "--format=json prints one JSON document; --format=tsv prints tab-separated lines (list:\n"
    "a header line, then store, kind, sha1, serial, from, to, subject, issuer, key; show:\n"
    "field and value; verify: index, sha1, status, subject, then a verdict line). Times are\n"
    "UTC in ISO 8601, serials and thumbprints lower-case hexadecimal.\n"
    "SHA1 is a certificate's thumbprint as list prints it, or its first digits (at least\n"
    "four) when only one certificate of the store has them. Only add and import create a\n"
    "store that does not exist yet.\n"
    "Stores belong to the current user unless --machine names the local machine's.\n"
    "The password of a PKCS#12 file is asked on the terminal without echo unless\n"
    "--password-file names a file whose first line is the password.\n"
    "Store names are compared without regard to case (MY, CA, ROOT, AddressBook, ...).\n"
    "Files that are written (--out, export, backup) appear whole or not at all: they are\n"
    "written beside their name and renamed when complete; - as FILE is standard input or\n"
    "output.\n";

} // namespace

// Reads the whole command line into one Arguments, then looks the command up and runs it. Options
// may stand anywhere: the first word that is not an option is the command, the later ones its
// operands. So find --machine alice MY gives the command find, machine set, and the operands alice
// and MY. Whether an option suits the command is not checked here.
int main(int argc, char** argv)
{
    // First, so that the setting is in place before any command touches a key.
    lz::DisableCoreDumps(); // keys and PINs stay out of core files
    Arguments arguments;
    // argv[0] is the program's name; with no arguments the loop does nothing and the empty command
    // is reported at the end.
    for (int i = 1; i < argc; ++i) {
        // A copy of the word, so argument still names the option after i has moved on to its
        // value.
        const std::string argument = argv[i];
        if (argument == "--machine")
            arguments.machine = true;
        else if (argument == "--not-exportable")
            arguments.notExportable = true;
        else if (argument == "--trust-roots")
            arguments.trustRoots = true;
        else if (argument == "--password-file" || argument == "--subject" || argument == "--issuer" ||
                 argument == "--serial" || argument == "--sha1" || argument == "--out" || argument == "--text" ||
                 argument == "--digest" || argument == "--cipher") {
            // The value is the next word, whatever it looks like: --subject --machine looks for
            // the subject --machine and leaves machine unset. At the end of the line argv[argc] is
            // a null pointer, which must not be assigned to a string.
            if (++i == argc) return lztools::UsageError("lzcert", argument + " needs a value");
            // Selects the field to fill. --sha1 has no test of its own but is the last
            // alternative, so an option added to the condition above without a line here would
            // overwrite sha1.
            std::string& value = argument == "--password-file" ? arguments.passwordFile
                                 : argument == "--subject"     ? arguments.subject
                                 : argument == "--issuer"      ? arguments.issuer
                                 : argument == "--serial"      ? arguments.serial
                                 : argument == "--out"         ? arguments.out
                                 : argument == "--text"        ? arguments.text
                                 : argument == "--digest"      ? arguments.digest
                                 : argument == "--cipher"      ? arguments.cipher
                                                               : arguments.sha1;
            // Given twice, an option keeps its last value: --text one --text two leaves two.
            value = argv[i];
            // --text with an empty value is still content given, namely zero bytes, which the
            // empty string alone could not tell from no --text at all.
            if (argument == "--text") arguments.textGiven = true;
        }
        else if (argument == "--pem")
            arguments.pem = true;
        else if (argument == "--base64")
            arguments.base64 = true;
        else if (argument == "--attached")
            arguments.attached = true;
        else if (argument == "--crl")
            arguments.crl = true;
        else if (argument == "--der")
            arguments.der = true;
        else if (argument == "--force")
            arguments.force = true;
        else if (argument.starts_with("--format=")) {
            // 9 is the length of --format=, so --format=json leaves json. Only the form with the
            // equals sign is known; --format json ends as an unknown option.
            const std::string format = argument.substr(9);
            if (format == "text")
                arguments.format = Format::Text;
            else if (format == "json")
                arguments.format = Format::Json;
            else if (format == "tsv")
                arguments.format = Format::Tsv;
            else
                return lztools::UsageError("lzcert", "--format takes text, json or tsv, not " + format);
        }
        else if (argument == "-h" || argument == "--help") {
            // Takes effect as soon as it is reached: a bad option before it is reported instead,
            // and anything after it is not looked at. Help that was asked for goes to standard
            // output with status 0.
            std::fputs(kUsageText, stdout);
            return 0;
        } else if (argument == "--version") {
            std::printf("lzcert %s\n", LZ_VERSION);
            return 0;
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A lone - passes as an operand, because it stands for standard input or output. Every
            // other unrecognised word with a leading dash is refused, -- included, so a file named
            // -a has to be given as ./-a.
            return lztools::UsageError("lzcert", "unknown option " + argument);
        } else if (arguments.command.empty())
            arguments.command = argument;
        else
            arguments.operands.push_back(argument);
    }
    using Command = int (*)(const Arguments&);
    // Maps names to functions of one signature; the lambdas capture nothing, which is what lets
    // them convert to the plain function pointer. Names are compared whole, so the order does not
    // matter and verify is not mistaken for verify-signature.
    static const std::pair<const char*, Command> kCommands[] = {
        {"list", lzcert::List},
        {"add", lzcert::Add},
        {"delete", lzcert::Delete},
        {"show", lzcert::Show},
        {"link", lzcert::Link},
        {"import", lzcert::Import},
        {"export", lzcert::Export},
        {"verify", lzcert::Verify},
        {"find", lzcert::Find},
        {"sign", lzcert::Sign},
        {"verify-signature", lzcert::VerifySignature},
        {"encrypt", lzcert::Encrypt},
        {"decrypt", lzcert::Decrypt},
        {"backup",
         [](const Arguments& a) {
             // BackupProfile takes a path rather than Arguments, so the operand count is checked
             // here, before operands[0] is read.
             return a.operands.size() == 1 ? lzcert::BackupProfile(a.machine, a.operands[0]) : kUsage;
         }},
        {"restore",
         [](const Arguments& a) {
             // One operand again: with none, operands[0] would be out of range.
             return a.operands.size() == 1 ? lzcert::RestoreProfile(a.machine, a.operands[0]) : kUsage;
         }},
    };
    // A linear search; command is a std::string, so != compares the characters and not the
    // pointers. An empty command equals no name and falls through.
    for (const auto& [name, run] : kCommands) {
        if (arguments.command != name) continue;
        const int result = run(arguments);
        // kUsage comes from a count check such as the one in List, which prints nothing, so the
        // message is made here with the name from the table: export with two operands gives "wrong
        // operands for export".
        if (result == kUsage) return lztools::UsageError("lzcert", std::string("wrong operands for ") + name);
        // The command has already told the user what is wrong, as MessageOptionsOf does for --der
        // with --pem; a second message is left out and the code becomes the ordinary usage status.
        if (result == kUsageSaid) return kUsage;
        return result;
    }
    // Reached when no table entry matched. A line of options alone, such as --machine, leaves the
    // command empty and gets its own message.
    if (arguments.command.empty()) return lztools::UsageError("lzcert", "no command given");
    return lztools::UsageError("lzcert", "unknown command " + arguments.command);
}
