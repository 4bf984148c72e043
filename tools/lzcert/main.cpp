// lzcert: lists, adds, shows and deletes the certificates of the system stores.
#include "certificate_file.h"
#include "certificate_text.h"
#include "message_commands.h"
#include "pkcs12_commands.h"
#include "profile_backup.h"
#include "tools/common/usage.h"

#include "platform/base/bstr.h"
#include "platform/base/file_contents.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/provider.h"
#include "platform/crypt/provider/provider_handles.h"

#include <nlohmann/json.hpp>
#include <openssl/obj_mac.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
// A command that printed its own usage error; the tool exits kUsage.
constexpr int kUsageSaid = -2;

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

// Only add (and import) make a store that does not exist yet: a mistyped name given to
// any other command is reported, and leaves no empty store behind.
enum class Missing { Fail, Create };

lz::CertStorePtr Open(const Arguments& arguments, const std::string& name, bool writable, std::string& error,
                      Missing missing = Missing::Fail)
{
    const std::u16string wide = lz::Utf8ToUtf16(name);
    const DWORD flags = Location(arguments) | (writable ? 0 : CERT_STORE_READONLY_FLAG) |
                        (missing == Missing::Create ? 0 : CERT_STORE_OPEN_EXISTING_FLAG);
    lz::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, wide.c_str()));
    if (!store)
        error = "cannot open store " + name + " of " + LocationName(arguments) + ": " + lzcert::ErrorText(GetLastError());
    return store;
}

// 40 hexadecimal digits; colons and blanks between them are allowed.
bool ParseSha1(const std::string& text, lz::Sha1Digest& sha1)
{
    std::string digits;
    for (char c : text) {
        if (c == ':' || c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.size() != 2 * sha1.size()) return false;
    for (std::size_t i = 0; i < sha1.size(); ++i) sha1[i] = static_cast<BYTE>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return true;
}

using Json = nlohmann::ordered_json;

// A field for the tsv format: tabs and line ends would split it.
std::string Cell(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

void PrintTsv(const std::vector<std::string>& cells)
{
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "\t" : "") + Cell(cells[i]);
    std::printf("%s\n", line.c_str());
}

// The key link for scripts: null, or its parts.
Json KeyLinkJson(PCCERT_CONTEXT certificate)
{
    const auto link = lz::GetKeyProviderInfo(certificate);
    if (!link) return nullptr;
    return Json{{"provider", lz::Utf16ToUtf8(link->providerName)},
                {"container", lz::Utf16ToUtf8(link->containerName)},
                {"providerType", link->providerType},
                {"keySpec", link->keySpec},
                {"containerMissing", lzcert::KeyContainerMissing(certificate)}};
}

Json CertificateJson(PCCERT_CONTEXT c)
{
    return Json{{"subject", lzcert::SubjectText(c)},
                {"issuer", lzcert::IssuerText(c)},
                {"serial", lzcert::SerialText(c)},
                {"notBefore", lzcert::IsoTimeText(c->pCertInfo->NotBefore)},
                {"notAfter", lzcert::IsoTimeText(c->pCertInfo->NotAfter)},
                {"sha1", lzcert::Sha1Text(c)},
                {"key", KeyLinkJson(c)},
                {"system", lzcert::SystemAnchorSource(c).empty() ? Json() : Json(lzcert::SystemAnchorSource(c))}};
}

Json CrlJson(PCCRL_CONTEXT c)
{
    const FILETIME& next = c->pCrlInfo->NextUpdate;
    return Json{{"issuer", lzcert::CrlIssuerText(c)},
                {"thisUpdate", lzcert::IsoTimeText(c->pCrlInfo->ThisUpdate)},
                {"nextUpdate", next.dwLowDateTime || next.dwHighDateTime ? Json(lzcert::IsoTimeText(next)) : Json()},
                {"revoked", c->pCrlInfo->cCRLEntry},
                {"sha1", lzcert::CrlSha1Text(c)}};
}

const char* const kListColumns[] = {"store", "kind", "sha1", "serial", "from", "to", "subject", "issuer", "key"};

void PrintSummary(PCCERT_CONTEXT certificate, int index)
{
    std::printf("[%d] %s\n", index, lzcert::SubjectText(certificate).c_str());
    std::printf("    Issuer:  %s\n", lzcert::IssuerText(certificate).c_str());
    std::printf("    Serial:  %s\n", lzcert::SerialText(certificate).c_str());
    std::printf("    Valid:   %s to %s\n", lzcert::TimeText(certificate->pCertInfo->NotBefore).c_str(),
                lzcert::TimeText(certificate->pCertInfo->NotAfter).c_str());
    std::printf("    SHA-1:   %s\n", lzcert::Sha1Text(certificate).c_str());
    std::printf("    Key:     %s\n", lzcert::KeyLinkText(certificate).c_str());
    if (const std::string source = lzcert::SystemAnchorSource(certificate); !source.empty())
        std::printf("    System:  a trust anchor of the system's (%s), read-only\n", source.c_str());
}

int ListStore(const Arguments& arguments, const std::string& name, bool heading, Json* stores)
{
    std::string error;
    const auto store = Open(arguments, name, false, error);
    if (!store) return Fail(error);
    if (arguments.format == Format::Json) {
        Json certificates = Json::array();
        Json crls = Json::array();
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));)
            certificates.push_back(CertificateJson(c));
        for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store.get(), c));) crls.push_back(CrlJson(c));
        stores->push_back(Json{{"store", name}, {"certificates", certificates}, {"crls", crls}});
        return 0;
    }
    if (arguments.format == Format::Tsv) {
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));)
            PrintTsv({name, "certificate", lzcert::Sha1Text(c), lzcert::SerialText(c),
                      lzcert::IsoTimeText(c->pCertInfo->NotBefore), lzcert::IsoTimeText(c->pCertInfo->NotAfter),
                      lzcert::SubjectText(c), lzcert::IssuerText(c),
                      lz::GetKeyProviderInfo(c) ? lzcert::KeyLinkText(c) : ""});
        for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store.get(), c));) {
            const FILETIME& next = c->pCrlInfo->NextUpdate;
            PrintTsv({name, "crl", lzcert::CrlSha1Text(c), "", lzcert::IsoTimeText(c->pCrlInfo->ThisUpdate),
                      next.dwLowDateTime || next.dwHighDateTime ? lzcert::IsoTimeText(next) : "", "",
                      lzcert::CrlIssuerText(c), ""});
        }
        return 0;
    }
    if (heading) std::printf("Store %s:\n", name.c_str());
    int index = 0;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));) PrintSummary(c, ++index);
    if (index == 0) std::printf("(no certificates)\n");
    int crls = 0;
    for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store.get(), c));) {
        std::printf("CRL [%d] %s\n", ++crls, lzcert::CrlIssuerText(c).c_str());
        std::printf("    This update: %s\n", lzcert::TimeText(c->pCrlInfo->ThisUpdate).c_str());
        const FILETIME& next = c->pCrlInfo->NextUpdate;
        std::printf("    Next update: %s\n",
                    next.dwLowDateTime || next.dwHighDateTime ? lzcert::TimeText(next).c_str() : "none");
        std::printf("    Revoked:     %lu\n", static_cast<unsigned long>(c->pCrlInfo->cCRLEntry));
        std::printf("    SHA-1:       %s\n", lzcert::CrlSha1Text(c).c_str());
    }
    return 0;
}

int List(const Arguments& arguments)
{
    if (arguments.operands.size() > 1) return kUsage;
    Json stores = Json::array();
    if (arguments.format == Format::Tsv) PrintTsv({std::begin(kListColumns), std::end(kListColumns)});
    int result = 0;
    if (arguments.operands.size() == 1) {
        result = ListStore(arguments, arguments.operands[0], false, &stores);
    } else {
        const auto names = lz::SystemStoreNames(Location(arguments));
        if (names.empty() && arguments.format == Format::Text)
            std::printf("No stores of %s yet.\n", LocationName(arguments));
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i && arguments.format == Format::Text) std::printf("\n");
            if (const int listed = ListStore(arguments, lz::Utf16ToUtf8(names[i]), true, &stores)) result = listed;
        }
    }
    if (arguments.format == Format::Json && result == 0)
        std::printf("%s\n", Json{{"stores", stores}}.dump(2).c_str());
    return result;
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string WithoutLeadingZeros(const std::string& digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

std::string HexDigits(const std::string& text);

// Every criterion given must hold: subject and issuer contain the text (case ignored),
// the serial is the number given in hexadecimal, the thumbprint starts with the digits.
bool Matches(const Arguments& arguments, const std::string& text, PCCERT_CONTEXT c)
{
    if (!text.empty()) {
        const std::string digits = HexDigits(text);
        const bool named = Lower(lzcert::SubjectText(c)).find(Lower(text)) != std::string::npos ||
                           Lower(lzcert::IssuerText(c)).find(Lower(text)) != std::string::npos;
        const bool numbered = !digits.empty() && (WithoutLeadingZeros(digits) == WithoutLeadingZeros(lzcert::SerialText(c)) ||
                                                  lzcert::Sha1Text(c).starts_with(digits));
        if (!named && !numbered) return false;
    }
    if (!arguments.subject.empty() &&
        Lower(lzcert::SubjectText(c)).find(Lower(arguments.subject)) == std::string::npos)
        return false;
    if (!arguments.issuer.empty() && Lower(lzcert::IssuerText(c)).find(Lower(arguments.issuer)) == std::string::npos)
        return false;
    if (!arguments.serial.empty() &&
        WithoutLeadingZeros(HexDigits(arguments.serial)) != WithoutLeadingZeros(lzcert::SerialText(c)))
        return false;
    if (!arguments.sha1.empty() && lzcert::Sha1Text(c).compare(0, HexDigits(arguments.sha1).size(),
                                                               HexDigits(arguments.sha1)) != 0)
        return false;
    return true;
}

int Find(const Arguments& arguments)
{
    // Without a criterion the first operand is a text to look for anywhere: lzcert find alice.
    const bool criteria =
        !arguments.subject.empty() || !arguments.issuer.empty() || !arguments.serial.empty() || !arguments.sha1.empty();
    std::vector<std::string> operands = arguments.operands;
    std::string text;
    if (!criteria) {
        if (operands.empty() || operands[0].empty())
            return lztools::UsageError("lzcert", "find needs TEXT, --subject, --issuer, --serial or --sha1");
        text = operands.front();
        operands.erase(operands.begin());
    }
    if (operands.size() > 1) return kUsage;
    for (const std::string* hex : {&arguments.serial, &arguments.sha1})
        if (!hex->empty() && HexDigits(*hex).empty())
            return Fail("not hexadecimal digits: " + *hex);
    std::vector<std::string> names;
    if (operands.size() == 1)
        names.push_back(operands[0]);
    else
        for (const auto& name : lz::SystemStoreNames(Location(arguments))) names.push_back(lz::Utf16ToUtf8(name));
    if (arguments.format == Format::Tsv) PrintTsv({std::begin(kListColumns), std::end(kListColumns)});
    Json found = Json::array();
    int matches = 0;
    for (const std::string& name : names) {
        std::string error;
        const auto store = Open(arguments, name, false, error);
        if (!store) return Fail(error);
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));) {
            if (!Matches(arguments, text, c)) continue;
            ++matches;
            if (arguments.format == Format::Json) {
                Json entry = Json{{"store", name}};
                entry.update(CertificateJson(c));
                found.push_back(entry);
            } else if (arguments.format == Format::Tsv) {
                PrintTsv({name, "certificate", lzcert::Sha1Text(c), lzcert::SerialText(c),
                          lzcert::IsoTimeText(c->pCertInfo->NotBefore), lzcert::IsoTimeText(c->pCertInfo->NotAfter),
                          lzcert::SubjectText(c), lzcert::IssuerText(c),
                          lz::GetKeyProviderInfo(c) ? lzcert::KeyLinkText(c) : ""});
            } else {
                std::printf("Store %s ", name.c_str());
                PrintSummary(c, matches);
            }
        }
    }
    if (arguments.format == Format::Json) std::printf("%s\n", Json{{"certificates", found}}.dump(2).c_str());
    if (matches == 0 && arguments.format == Format::Text) std::printf("(no certificate matches)\n");
    return matches ? 0 : kFailed;
}

int Add(const Arguments& arguments)
{
    if (arguments.operands.size() != 2) return kUsage;
    const std::string& name = arguments.operands[0];
    lzcert::FileObjects objects;
    std::string error;
    if (!lzcert::ReadObjectsFile(arguments.operands[1], objects, error)) return Fail(error);
    const auto store = Open(arguments, name, true, error, Missing::Create);
    if (!store) return Fail(error);
    // One transaction for the whole file: a bundle is added whole, or not at all
    // when the process dies, and many certificates cost one write.
    lz::StoreBatch batch(store.get());
    std::string report;
    auto say = [&report](const std::string& line) { report += line + "\n"; };
    int result = 0;
    for (const auto& der : objects.certificates) {
        PCCERT_CONTEXT stored = nullptr;
        if (CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                             static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, &stored)) {
            const lz::CertContextPtr owned(stored);
            say("added " + lzcert::Sha1Text(stored) + "  " + lzcert::SubjectText(stored));
            continue;
        }
        const DWORD failure = GetLastError();
        if (failure == CRYPT_E_EXISTS) {
            const lz::CertContextPtr parsed(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                                         static_cast<DWORD>(der.size())));
            say("already present " + lzcert::Sha1Text(parsed.get()) + "  " + lzcert::SubjectText(parsed.get()));
            continue;
        }
        result = Fail("cannot add a certificate of " + arguments.operands[1] + " to " + name + ": " +
                      lzcert::ErrorText(failure));
    }
    for (const auto& der : objects.crls) {
        PCCRL_CONTEXT stored = nullptr;
        if (CertAddEncodedCRLToStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEWER, &stored)) {
            const lz::CrlContextPtr owned(stored);
            say("added CRL " + lzcert::CrlSha1Text(stored) + "  " + lzcert::CrlIssuerText(stored));
            continue;
        }
        const DWORD failure = GetLastError();
        if (failure == CRYPT_E_EXISTS) {
            const lz::CrlContextPtr parsed(
                CertCreateCRLContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
            say("already present (a CRL as new) " + lzcert::CrlSha1Text(parsed.get()) + "  " +
                lzcert::CrlIssuerText(parsed.get()));
            continue;
        }
        result = Fail("cannot add a CRL of " + arguments.operands[1] + " to " + name + ": " +
                      lzcert::ErrorText(failure));
    }
    if (batch.Began() && !batch.Commit())
        return Fail("cannot write the additions to " + name + ": " + lzcert::ErrorText(GetLastError()));
    std::fputs(report.c_str(), stdout);
    return result;
}

// The hexadecimal digits of text in lower case, colons and blanks dropped; empty when
// anything else is there.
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

constexpr std::size_t kShortestPrefix = 4;

// The certificate with the SHA-1 given as the second operand: the whole thumbprint, or
// a prefix of at least four digits that only one certificate of the store has.
lz::CertContextPtr FindByHash(const Arguments& arguments, HCERTSTORE store, int& result)
{
    lz::Sha1Digest sha1{};
    if (!ParseSha1(arguments.operands[1], sha1)) {
        const std::string prefix = HexDigits(arguments.operands[1]);
        if (prefix.size() < kShortestPrefix || prefix.size() >= 2 * sha1.size()) {
            result = Fail("not a SHA-1 hash (40 hexadecimal digits, or at least the first " +
                          std::to_string(kShortestPrefix) + "): " + arguments.operands[1]);
            return nullptr;
        }
        lz::CertContextPtr found;
        int matches = 0;
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c));) {
            if (lzcert::Sha1Text(c).compare(0, prefix.size(), prefix) != 0) continue;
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

int Delete(const Arguments& arguments)
{
    if (arguments.operands.size() != 2) return kUsage;
    std::string error;
    const auto store = Open(arguments, arguments.operands[0], true, error);
    if (!store) return Fail(error);
    int result = 0;
    lz::Sha1Digest sha1{};
    if (ParseSha1(arguments.operands[1], sha1)) {
        for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store.get(), c));) {
            if (lz::CrlSha1(c) != sha1) continue;
            const std::string described = lzcert::CrlSha1Text(c) + "  " + lzcert::CrlIssuerText(c);
            // Deletion consumes the reference, also when it fails.
            if (!CertDeleteCRLFromStore(c))
                return Fail("cannot delete from " + arguments.operands[0] + ": " + lzcert::ErrorText(GetLastError()));
            std::printf("deleted CRL %s\n", described.c_str());
            return 0;
        }
    }
    lz::CertContextPtr found = FindByHash(arguments, store.get(), result);
    if (!found) return result;
    const std::string described = lzcert::Sha1Text(found.get()) + "  " + lzcert::SubjectText(found.get());
    // Deletion consumes the reference, also when it fails.
    if (!CertDeleteCertificateFromStore(found.release()))
        return Fail("cannot delete from " + arguments.operands[0] + ": " + lzcert::ErrorText(GetLastError()));
    std::printf("deleted %s\n", described.c_str());
    return 0;
}

bool ParseNumber(const std::string& text, DWORD& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = static_cast<DWORD>(std::stoul(text));
    return true;
}

// The key pair of the container whose public key is the certificate's: the key spec
// asked for, or, with none asked, whichever of exchange (1) and signature (2) matches.
// 0 with a message in error when none does.
DWORD MatchingKeySpec(HCRYPTPROV provider, PCCERT_CONTEXT certificate, DWORD asked, std::string& error)
{
    bool anyPair = false;
    for (const DWORD spec : {DWORD{AT_KEYEXCHANGE}, DWORD{AT_SIGNATURE}}) {
        if (asked && spec != asked) continue;
        DWORD size = 0;
        if (!CryptExportPublicKeyInfo(provider, spec, X509_ASN_ENCODING, nullptr, &size)) continue;
        std::vector<BYTE> buffer(size);
        auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
        if (!CryptExportPublicKeyInfo(provider, spec, X509_ASN_ENCODING, info, &size)) continue;
        anyPair = true;
        if (CertComparePublicKeyInfo(X509_ASN_ENCODING, &certificate->pCertInfo->SubjectPublicKeyInfo, info))
            return spec;
    }
    if (!anyPair)
        error = asked ? "the container has no key pair of key spec " + std::to_string(asked)
                      : "the container has no key pair";
    else
        error = asked ? "the container's key pair of key spec " + std::to_string(asked) +
                            " is not the certificate's public key"
                      : "no key pair of the container is the certificate's public key";
    return 0;
}

// Sets the key-provider property that names the certificate's private key, once the
// container is found to hold that key.
int Link(const Arguments& arguments)
{
    const auto& operands = arguments.operands;
    if (operands.size() < 4 || operands.size() > 6) return kUsage;
    lz::KeyProviderInfo info;
    info.providerName = lz::Utf8ToUtf16(operands[2]);
    info.containerName = lz::Utf8ToUtf16(operands[3]);
    DWORD asked = 0;
    info.providerType = 1;
    if (operands.size() > 4 && (!ParseNumber(operands[4], asked) || (asked != AT_KEYEXCHANGE && asked != AT_SIGNATURE)))
        return Fail("not a key spec (1 exchange, 2 signature): " + operands[4]);
    if (operands.size() > 5 && !ParseNumber(operands[5], info.providerType))
        return Fail("not a provider type: " + operands[5]);
    if (arguments.machine) info.flags = CRYPT_MACHINE_KEYSET;
    std::string error;
    const auto store = Open(arguments, operands[0], true, error);
    if (!store) return Fail(error);
    int result = 0;
    const lz::CertContextPtr found = FindByHash(arguments, store.get(), result);
    if (!found) return result;
    if (arguments.force) {
        // Unchecked, for a container that is not there yet (a token not plugged in).
        info.keySpec = asked ? asked : DWORD{AT_KEYEXCHANGE};
        if (!lz::SetKeyProviderInfo(found.get(), info))
            return Fail("cannot link " + operands[1] + ": " + lzcert::ErrorText(GetLastError()));
        std::printf("linked %s  %s\n", lzcert::Sha1Text(found.get()).c_str(),
                    lzcert::KeyLinkText(found.get()).c_str());
        return 0;
    }
    lz::ProviderPtr provider;
    if (!CryptAcquireContextW(provider.put(), info.containerName.c_str(), info.providerName.c_str(),
                              info.providerType, CRYPT_SILENT | info.flags))
        return Fail("no key container \"" + operands[3] + "\" of \"" + operands[2] + "\": " +
                    lzcert::ErrorText(GetLastError()));
    info.keySpec = MatchingKeySpec(provider.get(), found.get(), asked, error);
    if (!info.keySpec) return Fail("cannot link " + operands[1] + ": " + error);
    if (!lz::SetKeyProviderInfo(found.get(), info))
        return Fail("cannot link " + operands[1] + ": " + lzcert::ErrorText(GetLastError()));
    std::printf("linked %s  %s\n", lzcert::Sha1Text(found.get()).c_str(), lzcert::KeyLinkText(found.get()).c_str());
    return 0;
}

int Show(const Arguments& arguments)
{
    if (arguments.operands.size() != 2) return kUsage;
    std::string error;
    const auto store = Open(arguments, arguments.operands[0], false, error);
    if (!store) return Fail(error);
    int result = 0;
    const lz::CertContextPtr found = FindByHash(arguments, store.get(), result);
    if (!found) return result;
    PCCERT_CONTEXT c = found.get();
    const std::string basic = lzcert::ExtensionText(c, NID_basic_constraints);
    const std::string extended = lzcert::ExtensionText(c, NID_ext_key_usage);
    const std::string alternative = lzcert::ExtensionText(c, NID_subject_alt_name);
    const std::string friendly = lzcert::FriendlyName(c);
    if (arguments.format != Format::Text) {
        Json shown = CertificateJson(c);
        shown["sha256"] = lzcert::Sha256Text(c);
        shown["publicKey"] = lzcert::PublicKeyText(c);
        shown["basicConstraints"] = basic;
        shown["keyUsage"] = lzcert::KeyUsageText(c);
        shown["extendedKeyUsage"] = extended;
        shown["subjectAltName"] = alternative;
        shown["friendlyName"] = friendly;
        shown["pem"] = lzcert::PemText(c);
        if (arguments.format == Format::Json) {
            std::printf("%s\n", shown.dump(2).c_str());
            return 0;
        }
        for (const auto& [field, value] : shown.items()) {
            if (field == "key") {
                PrintTsv({field, lz::GetKeyProviderInfo(c) ? lzcert::KeyLinkText(c) : ""});
                continue;
            }
            std::string text = value.get<std::string>();
            if (field == "pem") {
                // One line: the Base64 body alone.
                std::string body;
                for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
                    end = text.find('\n', at);
                    if (end == std::string::npos) end = text.size();
                    const std::string line = text.substr(at, end - at);
                    if (!line.starts_with("-----")) body += line;
                }
                text = body;
            }
            PrintTsv({field, text});
        }
        return 0;
    }
    std::printf("Subject:       %s\n", lzcert::SubjectText(c).c_str());
    std::printf("Issuer:        %s\n", lzcert::IssuerText(c).c_str());
    std::printf("Serial:        %s\n", lzcert::SerialText(c).c_str());
    std::printf("Not before:    %s\n", lzcert::TimeText(c->pCertInfo->NotBefore).c_str());
    std::printf("Not after:     %s\n", lzcert::TimeText(c->pCertInfo->NotAfter).c_str());
    std::printf("SHA-1:         %s\n", lzcert::Sha1Text(c).c_str());
    std::printf("SHA-256:       %s\n", lzcert::Sha256Text(c).c_str());
    std::printf("Public key:    %s\n", lzcert::PublicKeyText(c).c_str());
    std::printf("Basic constr.: %s\n", basic.empty() ? "not stated" : basic.c_str());
    std::printf("Key usage:     %s\n", lzcert::KeyUsageText(c).c_str());
    std::printf("Ext. usage:    %s\n", extended.empty() ? "not stated" : extended.c_str());
    if (!alternative.empty()) std::printf("Alt. names:    %s\n", alternative.c_str());
    std::printf("Key:           %s\n", lzcert::KeyLinkText(c).c_str());
    if (!friendly.empty()) std::printf("Friendly name: %s\n", friendly.c_str());
    std::printf("%s", lzcert::PemText(c).c_str());
    return 0;
}

lzcert::Pkcs12Options Pkcs12OptionsOf(const Arguments& arguments)
{
    return lzcert::Pkcs12Options{arguments.machine, arguments.passwordFile, arguments.notExportable,
                                 arguments.trustRoots};
}

int Import(const Arguments& arguments)
{
    if (arguments.operands.size() != 1) return kUsage;
    return lzcert::ImportPfxFile(Pkcs12OptionsOf(arguments), arguments.operands[0]);
}

int Export(const Arguments& arguments)
{
    if (arguments.operands.size() != 3) return kUsage;
    std::string error;
    const auto store = Open(arguments, arguments.operands[0], false, error);
    if (!store) return Fail(error);
    int result = 0;
    const lz::CertContextPtr found = FindByHash(arguments, store.get(), result);
    if (!found) return result;
    const std::string& path = arguments.operands[2];
    std::string lower = path;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!arguments.der && (lower.ends_with(".p12") || lower.ends_with(".pfx") || !arguments.passwordFile.empty()))
        return lzcert::ExportPfxFile(Pkcs12OptionsOf(arguments), found.get(), path);
    // The certificate alone: public, so the file gets the usual mode.
    PCCERT_CONTEXT c = found.get();
    const std::string bytes = arguments.der ? std::string(reinterpret_cast<const char*>(c->pbCertEncoded),
                                                          c->cbCertEncoded)
                                            : lzcert::PemText(c);
    if (!lz::WriteFileContents(path, bytes, lz::FileReaders::Everyone, error)) return Fail(error);
    std::printf("exported %s  %s\n", lzcert::Sha1Text(c).c_str(), lzcert::SubjectText(c).c_str());
    return 0;
}

struct Verdict {
    DWORD code;
    const char* text;
};

// The verdict a page's Verify gives for the chain's trust error status.
Verdict VerdictOf(DWORD errorStatus)
{
    if (errorStatus & CERT_TRUST_IS_REVOKED) return {0x800B010C, "revoked"};
    if (errorStatus & CERT_TRUST_IS_NOT_TIME_VALID) return {0x800B0101, "expired"};
    if (errorStatus & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) return {0x800B010E, "revocation unknown"};
    if (errorStatus) return {0x800B010A, "not trusted"};
    return {0, "good"};
}

int Verify(const Arguments& arguments)
{
    const auto& operands = arguments.operands;
    if (operands.empty() || operands.size() > 2) return kUsage;
    std::string error;
    lz::CertContextPtr end;
    lz::CertStorePtr helpers;
    if (operands.size() == 2) {
        helpers = Open(arguments, operands[0], false, error);
        if (!helpers) return Fail(error);
        int result = 0;
        end = FindByHash(arguments, helpers.get(), result);
        if (!end) return result;
    } else {
        lzcert::FileObjects objects;
        if (!lzcert::ReadObjectsFile(operands[0], objects, error)) return Fail(error);
        if (objects.certificates.empty()) return Fail(operands[0] + " holds no certificate");
        helpers.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
        for (std::size_t i = 0; i < objects.certificates.size(); ++i) {
            const auto& der = objects.certificates[i];
            PCCERT_CONTEXT stored = nullptr;
            if (!CertAddEncodedCertificateToStore(helpers.get(), kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                                  CERT_STORE_ADD_ALWAYS, i == 0 ? &stored : nullptr))
                return Fail(operands[0] + ": " + lzcert::ErrorText(GetLastError()));
            if (i == 0) end.reset(stored);
        }
        for (const auto& der : objects.crls)
            if (!CertAddEncodedCRLToStore(helpers.get(), kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_ALWAYS, nullptr))
                return Fail(operands[0] + ": " + lzcert::ErrorText(GetLastError()));
    }
    const CERT_CHAIN_PARA para{16, {USAGE_MATCH_TYPE_AND, {0, nullptr}}};
    const DWORD flags = arguments.crl ? CERT_CHAIN_REVOCATION_CHECK_END_CERT : 0;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(arguments.machine ? HCCE_LOCAL_MACHINE : HCCE_CURRENT_USER, end.get(), nullptr,
                                 helpers.get(), &para, flags, nullptr, &chain))
        return Fail("cannot build the chain: " + lzcert::ErrorText(GetLastError()));
    if (arguments.format == Format::Text)
        std::printf("Chain by the engine of %s%s:\n", LocationName(arguments),
                    arguments.crl ? ", revocation of the end certificate checked" : "");
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    Json elements = Json::array();
    for (DWORD i = 0; i < simple.cElement; ++i) {
        const CERT_CHAIN_ELEMENT& element = *simple.rgpElement[i];
        const std::string subject = lzcert::SubjectText(element.pCertContext);
        const std::string sha1 = lzcert::Sha1Text(element.pCertContext);
        const std::string status = lzcert::TrustStatusText(element.TrustStatus.dwErrorStatus);
        if (arguments.format == Format::Json)
            elements.push_back(Json{{"subject", subject}, {"sha1", sha1}, {"status", status}});
        else if (arguments.format == Format::Tsv)
            PrintTsv({std::to_string(i), sha1, status, subject});
        else
            std::printf("[%lu] %s  %s  %s\n", static_cast<unsigned long>(i), subject.c_str(), sha1.c_str(),
                        status.c_str());
    }
    // A chain that stops short names the issuer it lacks.
    const CERT_CHAIN_ELEMENT& last = *simple.rgpElement[simple.cElement - 1];
    const std::string missing =
        (last.TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) ? lzcert::IssuerText(last.pCertContext) : "";
    const Verdict verdict = VerdictOf(chain->TrustStatus.dwErrorStatus);
    CertFreeCertificateChain(chain);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(verdict.code));
    if (arguments.format == Format::Json)
        std::printf("%s\n", Json{{"machine", arguments.machine},
                                  {"revocationChecked", arguments.crl},
                                  {"chain", elements},
                                  {"missingIssuer", missing.empty() ? Json() : Json(missing)},
                                  {"verdict", Json{{"code", code}, {"text", verdict.text}}}}
                                .dump(2)
                                .c_str());
    else if (arguments.format == Format::Tsv) {
        if (!missing.empty()) PrintTsv({"missing issuer", missing});
        PrintTsv({"verdict", code, verdict.text});
    } else {
        if (!missing.empty()) std::printf("Missing issuer: %s\n", missing.c_str());
        std::printf("Verdict: %s %s\n", code, verdict.text);
    }
    return verdict.code == 0 ? 0 : kFailed;
}

// The options of the message commands; false with a usage error said when two
// encodings are asked for or the content is given twice.
bool MessageOptionsOf(const Arguments& arguments, std::size_t contentOperand, lzcert::MessageOptions& options)
{
    if (int(arguments.der) + int(arguments.pem) + int(arguments.base64) > 1) {
        lztools::UsageError("lzcert", "--der, --pem and --base64 exclude each other");
        return false;
    }
    if (arguments.textGiven && arguments.operands.size() > contentOperand) {
        lztools::UsageError("lzcert", "the content is --text or a FILE, not both");
        return false;
    }
    options.machine = arguments.machine;
    if (arguments.operands.size() > contentOperand) options.input = arguments.operands[contentOperand];
    options.textGiven = arguments.textGiven;
    options.text = arguments.text;
    if (!arguments.out.empty()) options.output = arguments.out;
    options.encoding = arguments.der      ? lzcert::MessageEncoding::Der
                       : arguments.base64 ? lzcert::MessageEncoding::Base64
                                          : lzcert::MessageEncoding::Pem;
    options.attached = arguments.attached;
    options.digest = arguments.digest;
    options.cipher = arguments.cipher;
    return true;
}

// STORE SHA1 [FILE]: the certificate, then what to do with it.
int WithCertificate(const Arguments& arguments, int (*run)(const lzcert::MessageOptions&, PCCERT_CONTEXT))
{
    if (arguments.operands.size() < 2 || arguments.operands.size() > 3) return kUsage;
    lzcert::MessageOptions options;
    if (!MessageOptionsOf(arguments, 2, options)) return kUsageSaid;
    std::string error;
    const auto store = Open(arguments, arguments.operands[0], false, error);
    if (!store) return Fail(error);
    int result = 0;
    const lz::CertContextPtr found = FindByHash(arguments, store.get(), result);
    if (!found) return result;
    return run(options, found.get());
}

int Sign(const Arguments& arguments) { return WithCertificate(arguments, lzcert::SignContent); }
int Encrypt(const Arguments& arguments) { return WithCertificate(arguments, lzcert::EncryptContent); }

int VerifySignature(const Arguments& arguments)
{
    if (arguments.operands.empty() || arguments.operands.size() > 2) return kUsage;
    lzcert::MessageOptions options;
    if (!MessageOptionsOf(arguments, 1, options)) return kUsageSaid;
    return lzcert::VerifyContent(options, arguments.operands[0], arguments.operands.size() == 2 || arguments.textGiven);
}

int Decrypt(const Arguments& arguments)
{
    if (arguments.operands.size() > 1 || arguments.textGiven) return kUsage;
    lzcert::MessageOptions options;
    if (!MessageOptionsOf(arguments, 0, options)) return kUsageSaid;
    return lzcert::DecryptContent(options);
}

} // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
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
            if (++i == argc) return lztools::UsageError("lzcert", argument + " needs a value");
            std::string& value = argument == "--password-file" ? arguments.passwordFile
                                 : argument == "--subject"     ? arguments.subject
                                 : argument == "--issuer"      ? arguments.issuer
                                 : argument == "--serial"      ? arguments.serial
                                 : argument == "--out"         ? arguments.out
                                 : argument == "--text"        ? arguments.text
                                 : argument == "--digest"      ? arguments.digest
                                 : argument == "--cipher"      ? arguments.cipher
                                                               : arguments.sha1;
            value = argv[i];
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
            std::fputs(kUsageText, stdout);
            return 0;
        } else if (argument == "--version") {
            std::printf("lzcert %s\n", LZ_VERSION);
            return 0;
        } else if (argument.size() > 1 && argument[0] == '-') {
            return lztools::UsageError("lzcert", "unknown option " + argument);
        } else if (arguments.command.empty())
            arguments.command = argument;
        else
            arguments.operands.push_back(argument);
    }
    using Command = int (*)(const Arguments&);
    static const std::pair<const char*, Command> kCommands[] = {
        {"list", List},     {"add", Add},       {"delete", Delete}, {"show", Show},
        {"link", Link},     {"import", Import}, {"export", Export}, {"verify", Verify},
        {"find", Find},     {"sign", Sign},     {"verify-signature", VerifySignature},
        {"encrypt", Encrypt}, {"decrypt", Decrypt},
        {"backup",
         [](const Arguments& a) {
             return a.operands.size() == 1 ? lzcert::BackupProfile(a.machine, a.operands[0]) : kUsage;
         }},
        {"restore",
         [](const Arguments& a) {
             return a.operands.size() == 1 ? lzcert::RestoreProfile(a.machine, a.operands[0]) : kUsage;
         }},
    };
    for (const auto& [name, run] : kCommands) {
        if (arguments.command != name) continue;
        const int result = run(arguments);
        if (result == kUsage) return lztools::UsageError("lzcert", std::string("wrong operands for ") + name);
        if (result == kUsageSaid) return kUsage;
        return result;
    }
    if (arguments.command.empty()) return lztools::UsageError("lzcert", "no command given");
    return lztools::UsageError("lzcert", "unknown command " + arguments.command);
}
