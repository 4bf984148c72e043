// What every lzcert command is given, and what the commands share: the exit codes,
// the store a command names and the certificate its SHA1 operand names.
#pragma once

#include "platform/crypt/crypt.h"

#include <string>
#include <vector>

namespace lzcert {

inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
// A command that printed its own usage error; the tool exits kUsage.
inline constexpr int kUsageSaid = -2;

enum class Format { Text, Json, Tsv };

struct Arguments {
    std::string command;
    Format format = Format::Text;
    bool machine = false;
    std::string passwordFile;
    bool notExportable = false;
    bool trustRoots = false;
    bool crl = false;
    bool der = false;
    bool force = false;
    std::string subject;
    std::string issuer;
    std::string serial;
    std::string sha1;
    // The message commands.
    std::string out;
    std::string text;
    bool textGiven = false;
    bool pem = false;
    bool base64 = false;
    bool attached = false;
    std::string digest = "sha256";
    std::string cipher = "aes256";
    std::vector<std::string> operands;
};

DWORD Location(const Arguments& arguments);
const char* LocationName(const Arguments& arguments);

// "lzcert: message" on standard error; returns kFailed.
int Fail(const std::string& message);

// Only add (and import) make a store that does not exist yet: a mistyped name given to
// any other command is reported, and leaves no empty store behind.
enum class Missing { Fail, Create };

// The system store of that name, of the location the arguments give; null with a
// message in error.
lz::CertStorePtr Open(const Arguments& arguments, const std::string& name, bool writable, std::string& error,
                      Missing missing = Missing::Fail);

// 40 hexadecimal digits; colons and blanks between them are allowed.
bool ParseSha1(const std::string& text, lz::Sha1Digest& sha1);
// The hexadecimal digits of text in lower case, colons and blanks dropped; empty when
// anything else is there.
std::string HexDigits(const std::string& text);

// The certificate with the SHA-1 given as the second operand: the whole thumbprint, or
// a prefix of at least four digits that only one certificate of the store has.
lz::CertContextPtr FindByHash(const Arguments& arguments, HCERTSTORE store, int& result);

// The certificate that the operands STORE SHA1 name.
struct NamedCertificate {
    lz::CertStorePtr store; // open while the certificate is used
    lz::CertContextPtr certificate;
};
// False, the failure said and its exit code in result, when the store does not open
// or holds no such certificate.
bool FindNamedCertificate(const Arguments& arguments, bool writable, NamedCertificate& named, int& result);

} // namespace lzcert
