// Parsing a certificate with OpenSSL and building its CERT_INFO view.
#include "platform/crypt/certificate/certificate_data.h"

#include "platform/crypt/asn1/asn1_values.h"
#include "platform/crypt/asn1/der_header.h"
#include "platform/crypt/certificate/certificate_name.h"
#include "platform/crypt/errors.h"
#include "platform/process/time.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <list>
#include <map>

#include <openssl/asn1err.h>
#include <openssl/err.h>
#include <openssl/objects.h>

namespace lz::crypt {

namespace {

// OpenSSL's reason for the failure, in the platform's terms. The earliest entry is
// the cause; the ones after it only say which enclosing structure failed.
DWORD ParserError()
{
    // The code is peeked, not removed, so the clear after it is what empties the queue. An empty
    // queue gives 0, which belongs to no ASN.1 reason and ends as CRYPT_E_ASN1_CORRUPT.
    const unsigned long code = ERR_peek_error();
    ERR_clear_error();
    if (ERR_GET_LIB(code) != ERR_LIB_ASN1) return CRYPT_E_ASN1_CORRUPT;
    switch (ERR_GET_REASON(code)) {
    case ASN1_R_TOO_LONG:
    case ASN1_R_HEADER_TOO_LONG:
    case ASN1_R_NOT_ENOUGH_DATA:
    case ASN1_R_SHORT_LINE:
        return CRYPT_E_ASN1_EOD;
    case ASN1_R_WRONG_TAG:
    case ASN1_R_BAD_OBJECT_HEADER:
        return CRYPT_E_ASN1_BADTAG;
    default:
        return CRYPT_E_ASN1_CORRUPT;
    }
}

std::vector<BYTE> BitsOf(const ASN1_BIT_STRING* bits, DWORD& unused)
{
    unused = 0;
    if (!bits) return {};
    // With the flag set, the low three bits of flags count the unused bits of the last byte: flags
    // 0x0B is the flag 0x08 plus 3 unused bits. Without it the count stays 0.
    if (bits->flags & ASN1_STRING_FLAG_BITS_LEFT) unused = static_cast<DWORD>(bits->flags & 0x07);
    const unsigned char* data = ASN1_STRING_get0_data(bits);
    return std::vector<BYTE>(data, data + ASN1_STRING_length(bits));
}

// The blob borrows the vector's storage and copies nothing, so the vector must neither change nor
// go away while the blob is in use.
CRYPT_DATA_BLOB Blob(std::vector<BYTE>& bytes)
{
    return CRYPT_DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
}


// Counts the calls of ParsedCertificate::Parse, failed ones included; cache hits and Adopt leave
// it alone. It orders no other memory, so relaxed access is enough.
std::atomic<std::uint64_t> parseCount{0};

// Parsed certificates by SHA-256, so that every copy of a certificate (in several
// stores, or read again after a store changed) shares one parse. The most recently
// used are kept; a certificate in use keeps its parse through its data anyway.
class ParsedCache {
public:
    static ParsedCache& Instance()
    {
        static ParsedCache* cache = new ParsedCache(); // never destroyed: contexts may outlive statics
        return *cache;
    }
    std::shared_ptr<const ParsedCertificate> Find(const Sha256Digest& key)
    {
        std::lock_guard lock(mutex_);
        const auto found = index_.find(key);
        if (found == index_.end()) return nullptr;
        // splice relinks the node without moving it, so the iterator kept in index_ stays valid
        // and only the order changes.
        order_.splice(order_.begin(), order_, found->second);
        return found->second->second;
    }
    // Keeps parsed unless another thread was first; returns the one kept.
    std::shared_ptr<const ParsedCertificate> Share(const Sha256Digest& key,
                                                   std::shared_ptr<const ParsedCertificate> parsed)
    {
        std::lock_guard lock(mutex_);
        // Two threads can both miss in Find and parse the same bytes. Looking again under the lock
        // that also covers the insertion lets the first parse win, and the later caller gets that
        // one back.
        if (const auto found = index_.find(key); found != index_.end()) {
            order_.splice(order_.begin(), order_, found->second);
            return found->second->second;
        }
        order_.emplace_front(key, parsed);
        index_.emplace(key, order_.begin());
        if (order_.size() > kCapacity) {
            // The index entry goes first because its key is read from the list node that pop_back
            // destroys. Adding entry 2049 drops the one unused for longest; holders of its
            // shared_ptr keep the parse alive.
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        return parsed;
    }

private:
    static constexpr std::size_t kCapacity = 2048;
    std::mutex mutex_;
    // Most recently used first. It is a list because index_ stores iterators into it, which must
    // survive insertions, moves and the removal of other entries.
    std::list<std::pair<Sha256Digest, std::shared_ptr<const ParsedCertificate>>> order_;
    std::map<Sha256Digest, decltype(order_)::iterator> index_;
};

// What a damaged row gives instead of a parse: no fields, and an X509 with nothing in it.
} // namespace

std::shared_ptr<const ParsedCertificate> ParsedCertificate::Empty()
{
    // Built once, on first use, and shared by every caller. Fill is not run, so info_ keeps its
    // zeros and null pointers.
    static const std::shared_ptr<const ParsedCertificate> empty = [] {
        std::shared_ptr<ParsedCertificate> made(new ParsedCertificate());
        made->x509_.reset(X509_new());
        return made;
    }();
    return empty;
}

std::shared_ptr<const ParsedCertificate> ParsedCertificate::Parse(std::span<const BYTE> der, DWORD& error)
{
    // OpenSSL's error queue is kept per thread and may hold entries from earlier work; ParserError
    // would take the oldest of them for the cause of this failure.
    ERR_clear_error();
    parseCount.fetch_add(1, std::memory_order_relaxed);
    std::shared_ptr<ParsedCertificate> parsed(new ParsedCertificate());
    // d2i_X509 advances the pointer it is given, so it gets a local one.
    const unsigned char* start = der.data();
    parsed->x509_.reset(d2i_X509(nullptr, &start, static_cast<long>(der.size())));
    if (!parsed->x509_) {
        error = ParserError();
        return nullptr;
    }
    // Decoding can succeed while a field Fill needs cannot be read. The half-filled object is then
    // dropped, and callers never see it.
    if (!parsed->Fill()) {
        ERR_clear_error();
        error = CRYPT_E_ASN1_CORRUPT;
        return nullptr;
    }
    ERR_clear_error();
    return parsed;
}

std::shared_ptr<const ParsedCertificate> ParsedCertificate::Adopt(X509* certificate, DWORD& error)
{
    ERR_clear_error();
    // The extra reference is the one x509_ takes over below; the caller's own reference is
    // untouched and still the caller's to release.
    if (!certificate || X509_up_ref(certificate) != 1) {
        error = CRYPT_E_ASN1_CORRUPT;
        return nullptr;
    }
    std::shared_ptr<ParsedCertificate> parsed(new ParsedCertificate());
    parsed->x509_.reset(certificate);
    if (!parsed->Fill()) {
        ERR_clear_error();
        error = CRYPT_E_ASN1_CORRUPT;
        return nullptr;
    }
    ERR_clear_error();
    return parsed;
}

CertificateSummary Summarize(std::span<const BYTE> der, const ParsedCertificate& parsed)
{
    CertificateSummary summary;
    unsigned int size = 0;
    // Both hashes cover the bytes as passed, not a fresh encoding of parsed, so der must be the
    // encoding that parsed was made from.
    EVP_Digest(der.data(), der.size(), summary.sha1.data(), &size, EVP_sha1(), nullptr);
    EVP_Digest(der.data(), der.size(), summary.sha256.data(), &size, EVP_sha256(), nullptr);
    const CERT_INFO& info = parsed.Info();
    // The summary takes copies, so it stays valid when the parse it was read from is released or
    // replaced by the cache's.
    summary.subjectName.assign(info.Subject.pbData, info.Subject.pbData + info.Subject.cbData);
    summary.issuerName.assign(info.Issuer.pbData, info.Issuer.pbData + info.Issuer.cbData);
    summary.subjectText = NameToString(info.Subject);
    summary.issuerText = NameToString(info.Issuer);
    if (info.SerialNumber.cbData)
        summary.serial.assign(info.SerialNumber.pbData, info.SerialNumber.pbData + info.SerialNumber.cbData);
    summary.notBefore = info.NotBefore;
    summary.notAfter = info.NotAfter;
    return summary;
}

std::shared_ptr<const CertificateData> CertificateData::Parse(std::span<const BYTE> bytes, DWORD& error)
{
    ERR_clear_error();
    if (bytes.empty()) {
        error = CRYPT_E_ASN1_EOD;
        return nullptr;
    }
    // A certificate is a SEQUENCE: a wrong first byte is a wrong tag whatever the
    // length that follows claims; then the length decides EOD.
    if (bytes[0] != (V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED)) {
        // The one first byte let through is 0x10 | 0x20 = 0x30.
        error = CRYPT_E_ASN1_BADTAG;
        return nullptr;
    }
    const auto element = DerElementSize(bytes, error);
    if (!element) return nullptr;
    const std::size_t elementSize = *element;

    std::shared_ptr<CertificateData> data(new CertificateData());
    // Bytes after the element are cut off before hashing, so the same certificate gets the same
    // cache key whatever follows it. The copy also frees the object from the caller's buffer.
    data->der_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(elementSize));
    // A certificate seen before (in a store, a message, another copy) is not parsed again.
    Sha256Digest sha256{};
    unsigned int digestSize = 0;
    EVP_Digest(data->der_.data(), data->der_.size(), sha256.data(), &digestSize, EVP_sha256(), nullptr);
    std::shared_ptr<const ParsedCertificate> parsed = ParsedCache::Instance().Find(sha256);
    if (!parsed) parsed = ParsedCertificate::Parse(data->der_, error);
    if (!parsed) return nullptr;
    // Complete fills the summary and the parse while the object is still private to this call; it
    // is handed out as const afterwards.
    data->Complete(std::move(parsed));
    return data;
}

std::shared_ptr<const CertificateData> CertificateData::FromX509(X509* certificate, DWORD& error)
{
    std::shared_ptr<CertificateData> data(new CertificateData());
    // The encoding is needed even though an X509 is at hand: it becomes Der() and gives the hash
    // that the cache is searched by.
    data->der_ = Encoded<X509, i2d_X509>(certificate);
    if (data->der_.empty()) {
        ERR_clear_error();
        error = CRYPT_E_ASN1_CORRUPT;
        return nullptr;
    }
    Sha256Digest sha256{};
    unsigned int digestSize = 0;
    EVP_Digest(data->der_.data(), data->der_.size(), sha256.data(), &digestSize, EVP_sha256(), nullptr);
    std::shared_ptr<const ParsedCertificate> parsed = ParsedCache::Instance().Find(sha256);
    // On a hit the caller's X509 is not kept at all; on a miss the new parse holds its own
    // reference to it.
    if (!parsed) parsed = ParsedCertificate::Adopt(certificate, error);
    if (!parsed) return nullptr;
    data->Complete(std::move(parsed));
    return data;
}

void CertificateData::Complete(std::shared_ptr<const ParsedCertificate> parsed)
{
    // The summary comes first because its SHA-256 is the key for Share, which may hand back
    // another thread's parse of the same bytes in place of this one.
    summary_ = Summarize(der_, *parsed);
    parsed_ = ParsedCache::Instance().Share(summary_.sha256, std::move(parsed));
    // Uses up the once flag, so that a later Parsed() skips its own lookup and parse and leaves
    // parsed_ as set here.
    std::call_once(parseOnce_, [] {});
    parsedFlag_.store(true, std::memory_order_release);
}

std::shared_ptr<const CertificateData> CertificateData::FromStored(std::vector<BYTE> der, CertificateSummary summary)
{
    std::shared_ptr<CertificateData> data(new CertificateData());
    // Nothing is hashed or checked here. The summary's SHA-256 later serves as the cache key in
    // Parsed(), so it must belong to these bytes.
    data->der_ = std::move(der);
    data->summary_ = std::move(summary);
    // A store holds many certificates: their names are looked up in the DER rather than kept twice.
    if ((data->subjectAt_ = Locate(data->der_, data->summary_.subjectName))) {
        // Once a name is located, this field of Summary() is empty and the name is to be read
        // through SubjectName(). A name not found in the DER stays here as a copy. Clearing alone
        // would keep the capacity, hence shrink_to_fit.
        data->summary_.subjectName.clear();
        data->summary_.subjectName.shrink_to_fit();
    }
    if ((data->issuerAt_ = Locate(data->der_, data->summary_.issuerName))) {
        data->summary_.issuerName.clear();
        data->summary_.issuerName.shrink_to_fit();
    }
    return data;
}

std::optional<CertificateData::NameAt> CertificateData::Locate(std::span<const BYTE> der, const std::vector<BYTE>& name)
{
    // An empty name would match at offset 0 and give a place of size 0; without a place, Name()
    // falls back to the empty copy.
    if (name.empty()) return std::nullopt;
    // The first match is good enough, since only the bytes matter. In a self-signed certificate
    // the issuer comes before the equal subject, so both names get the issuer's offset.
    const auto found = std::search(der.begin(), der.end(), name.begin(), name.end());
    if (found == der.end()) return std::nullopt;
    return NameAt{static_cast<std::uint32_t>(found - der.begin()), static_cast<std::uint32_t>(name.size())};
}

const ParsedCertificate& CertificateData::Parsed() const
{
    // Threads arriving together wait for the first one to finish. After that parsed_ does not
    // change, so the returned reference holds as long as this object lives.
    std::call_once(parseOnce_, [this] {
        ParsedCache& cache = ParsedCache::Instance();
        if (auto shared = cache.Find(summary_.sha256)) {
            parsed_ = std::move(shared);
            parsedFlag_.store(true, std::memory_order_release);
            return;
        }
        DWORD ignored = 0;
        auto parsed = ParsedCertificate::Parse(der_, ignored);
        // The error is dropped because callers get a reference and have to receive something.
        // Empty() is kept for this object alone and not put in the cache, and the failed parse is
        // not tried again.
        parsed_ = parsed ? cache.Share(summary_.sha256, std::move(parsed)) : ParsedCertificate::Empty();
        parsedFlag_.store(true, std::memory_order_release);
    });
    return *parsed_;
}

// Asks without causing a parse. The acquire pairs with the release stores, so a thread that sees
// true also sees parsed_. It is true for a damaged row as well, once Empty() stands in.
bool CertificateData::IsParsed() const { return parsedFlag_.load(std::memory_order_acquire); }

bool ParsedCertificate::Fill()
{
    X509* x = x509_.get();

    // The platform keeps the serial number's two's-complement bytes least significant first.
    serial_ = SerialNumberBytes(X509_get0_serialNumber(x));

    // This is the algorithm named inside the signed part of the certificate, not the one beside
    // the signature.
    const X509_ALGOR* signature = X509_get0_tbs_sigalg(x);
    const ASN1_OBJECT* signatureObject = nullptr;
    X509_ALGOR_get0(&signatureObject, nullptr, nullptr, signature);
    signatureAlgorithm_ = ObjectText(signatureObject);
    signatureParameters_ = AlgorithmParameters(signature);

    issuer_ = Encoded<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(x));
    subject_ = Encoded<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(x));
    // A name without attributes still encodes as the two bytes 30 00, so no bytes at all means the
    // encoding failed.
    if (issuer_.empty() || subject_.empty()) return false;

    ASN1_OBJECT* keyObject = nullptr;
    const unsigned char* keyBits = nullptr;
    int keyLength = 0;
    X509_ALGOR* keyAlgorithm = nullptr;
    if (!X509_PUBKEY_get0_param(&keyObject, &keyBits, &keyLength, &keyAlgorithm, X509_get_X509_PUBKEY(x)))
        return false;
    keyAlgorithm_ = ObjectText(keyObject);
    keyParameters_ = AlgorithmParameters(keyAlgorithm);
    // keyBits points into the X509's own key structure; the copy gives info_ a buffer of this
    // object's.
    publicKey_.assign(keyBits, keyBits + keyLength);

    const ASN1_BIT_STRING* issuerUid = nullptr;
    const ASN1_BIT_STRING* subjectUid = nullptr;
    // Both identifiers are optional. An absent one leaves its pointer null, which BitsOf turns
    // into no bytes and 0 unused bits.
    X509_get0_uids(x, &issuerUid, &subjectUid);
    DWORD issuerUnused = 0;
    DWORD subjectUnused = 0;
    issuerUniqueId_ = BitsOf(issuerUid, issuerUnused);
    subjectUniqueId_ = BitsOf(subjectUid, subjectUnused);

    const int count = X509_get_ext_count(x);
    for (int i = 0; i < count; ++i) {
        const X509_EXTENSION* extension = X509_get_ext(x, i);
        extensionIds_.push_back(ObjectText(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(extension))));
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(extension));
        const unsigned char* valueBytes = ASN1_STRING_get0_data(value);
        extensionValues_.emplace_back(valueBytes, valueBytes + ASN1_STRING_length(value));
    }

    // Every vector is final now; point the view into them.
    info_.dwVersion = static_cast<DWORD>(X509_get_version(x));
    info_.SerialNumber = Blob(serial_);
    // The identifier points at the string's own buffer, so the string must stay unchanged for the
    // life of info_.
    info_.SignatureAlgorithm = {signatureAlgorithm_.data(), Blob(signatureParameters_)};
    info_.Issuer = Blob(issuer_);
    info_.NotBefore = FileTimeOf(X509_get0_notBefore(x));
    info_.NotAfter = FileTimeOf(X509_get0_notAfter(x));
    info_.Subject = Blob(subject_);
    info_.SubjectPublicKeyInfo.Algorithm = {keyAlgorithm_.data(), Blob(keyParameters_)};
    const CRYPT_DATA_BLOB key = Blob(publicKey_);
    info_.SubjectPublicKeyInfo.PublicKey = {key.cbData, key.pbData, 0};
    const CRYPT_DATA_BLOB issuerId = Blob(issuerUniqueId_);
    const CRYPT_DATA_BLOB subjectId = Blob(subjectUniqueId_);
    info_.IssuerUniqueId = {issuerId.cbData, issuerId.pbData, issuerUnused};
    info_.SubjectUniqueId = {subjectId.cbData, subjectId.pbData, subjectUnused};
    // Sized once before rgExtension is taken, so the array does not move afterwards. Index i names
    // the same extension here as in the first pass.
    extensions_.resize(extensionIds_.size());
    for (std::size_t i = 0; i < extensions_.size(); ++i) {
        const X509_EXTENSION* extension = X509_get_ext(x, static_cast<int>(i));
        extensions_[i] = {extensionIds_[i].data(), X509_EXTENSION_get_critical(extension) ? TRUE : FALSE,
                          Blob(extensionValues_[i])};
    }
    info_.cExtension = static_cast<DWORD>(extensions_.size());
    info_.rgExtension = extensions_.empty() ? nullptr : extensions_.data();
    return true;
}

} // namespace lz::crypt

namespace lz {
// A snapshot: parses running on other threads may not be counted yet.
std::uint64_t CertificateParseCount() { return crypt::parseCount.load(std::memory_order_relaxed); }
} // namespace lz

// The first call may parse. The pointer leads into the parse that data holds, so it must not
// outlive data.
const CERT_INFO* CertInfoView::get() const { return &data->Info(); }
