/*
 * Carries out what the lzcert commands share: it turns the parsed arguments into store flags,
 * opens the store and finds a certificate by its SHA-1. FindNamedCertificate joins the steps, Open
 * first and then FindByHash, and both work on the operands by position, so the caller must have
 * checked that there are two. Open only describes a failure in error, while the two finders print
 * it through Fail and put the exit code in result, which they leave alone on success.
 */
#include "command_arguments.h"

#include "certificate_text.h"

#include "platform/base/bstr.h"

#include <cctype>
#include <cstdio>

namespace lzcert {

DWORD Location(const Arguments& arguments)
{
    return arguments.machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
}

const char* LocationName(const Arguments& arguments)
{
    return arguments.machine ? "the local machine" : "the current user";
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "lzcert: %s\n", message.c_str());
    return kFailed;
}

lz::CertStorePtr Open(const Arguments& arguments, const std::string& name, bool writable, std::string& error,
                      Missing missing)
{
    const std::u16string wide = lz::Utf8ToUtf16(name);
    // Without the open-existing flag CertOpenStore would create a store that is not there. Writing
    // and creating are separate choices, so a writable open of a mistyped name still fails.
    const DWORD flags = Location(arguments) | (writable ? 0 : CERT_STORE_READONLY_FLAG) |
                        (missing == Missing::Create ? 0 : CERT_STORE_OPEN_EXISTING_FLAG);
    lz::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, wide.c_str()));
    if (!store)
        error = "cannot open store " + name + " of " + LocationName(arguments) + ": " + ErrorText(GetLastError());
    return store;
}

// 40 hexadecimal digits; colons and blanks between them are allowed.
bool ParseSha1(const std::string& text, lz::Sha1Digest& sha1)
{
    std::string digits;
    for (char c : text) {
        if (c == ':' || c == ' ') continue;
        // The cast is needed because isxdigit is undefined for negative values, which a char from
        // UTF-8 text can have.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    // The output is written only after every check has passed, so false leaves sha1 as it was.
    // Each pair of digits then gives one byte: "a9" becomes 0xA9.
    if (digits.size() != 2 * sha1.size()) return false;
    for (std::size_t i = 0; i < sha1.size(); ++i) sha1[i] = static_cast<BYTE>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return true;
}

// Accepts any length, unlike ParseSha1, and lower-cases the digits to match Sha1Text: "A9:4F"
// gives "a94f".
std::string HexDigits(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (c == ':' || c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digits;
}

namespace {

constexpr std::size_t kShortestPrefix = 4;

} // namespace

lz::CertContextPtr FindByHash(const Arguments& arguments, HCERTSTORE store, int& result)
{
    lz::Sha1Digest sha1{};
    // Text that is not a whole hash is not yet an error, since it may be a prefix.
    if (!ParseSha1(arguments.operands[1], sha1)) {
        const std::string prefix = HexDigits(arguments.operands[1]);
        // Wrong characters arrive here as an empty prefix and fail the lower limit. Forty digits
        // would have parsed above, so the upper limit turns away longer input, and 39 digits is
        // the longest prefix.
        if (prefix.size() < kShortestPrefix || prefix.size() >= 2 * sha1.size()) {
            result = Fail("not a SHA-1 hash (40 hexadecimal digits, or at least the first " +
                          std::to_string(kShortestPrefix) + "): " + arguments.operands[1]);
            return nullptr;
        }
        lz::CertContextPtr found;
        int matches = 0;
        // Each call frees the context passed in, so the loop has to run to its end; leaving early
        // would leak the current one.
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c));) {
            if (Sha1Text(c).compare(0, prefix.size(), prefix) != 0) continue;
            // The first match is duplicated to outlive the next step. Counting goes on, so that an
            // ambiguous prefix is reported with its number of matches.
            if (++matches == 1) found.reset(CertDuplicateCertificateContext(c));
        }
        if (matches == 1) return found;
        result = Fail(matches ? std::to_string(matches) + " certificates in store " + arguments.operands[0] +
                                    " have a SHA-1 starting with " + prefix + "; give more digits"
                              : "no certificate " + arguments.operands[1] + " in store " + arguments.operands[0]);
        return nullptr;
    }
    CRYPT_HASH_BLOB hash{static_cast<DWORD>(sha1.size()), sha1.data()};
    lz::CertContextPtr found(
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr));
    if (!found) result = Fail("no certificate " + arguments.operands[1] + " in store " + arguments.operands[0]);
    return found;
}

bool FindNamedCertificate(const Arguments& arguments, bool writable, NamedCertificate& named, int& result)
{
    std::string error;
    named.store = Open(arguments, arguments.operands[0], writable, error);
    if (!named.store) {
        result = Fail(error);
        return false;
    }
    // On failure the opened store stays in named and closes when the caller lets go of it.
    named.certificate = FindByHash(arguments, named.store.get(), result);
    return static_cast<bool>(named.certificate);
}

} // namespace lzcert
