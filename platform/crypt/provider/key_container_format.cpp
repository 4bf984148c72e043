// The container file's layout and the sealing of private keys.
#include "platform/crypt/provider/internal/key_container_format.h"

#include "platform/base/openssl_handles.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace lz::crypt {

namespace {

// Turns a container into bytes and back, and encrypts its private keys with AES-256-GCM.
// SerializeContainer and ParseContainer mirror each other field by field, so a change of order or
// width in one must be made in the other. Sealed keys pass through both as plain byte strings,
// which lets a container be parsed without the protection key. SealPrivateKey and OpenPrivateKey
// bind the ciphertext to the container's unique name and key spec through AssociatedData, so a
// sealed key moved to another container or slot does not open.
constexpr char kMagic[4] = {'L', 'Z', 'K', 'C'};
// Version 2 adds each pair's kind; files whose pairs are all RSA stay version 1, so
// older programs keep reading them.
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kVersionWithKinds = 2;
// This is GCM's default nonce length in OpenSSL, which is why neither cipher setup sets a length.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Bounds on what a file may claim, so a damaged length cannot ask for gigabytes.
constexpr std::uint32_t kMaxField = 1u << 20;
constexpr std::uint32_t kMaxPairs = 2;

// Least significant byte first, whatever the machine's own order: 0x102 is written as 02 01 00 00.
void PutNumber(std::vector<BYTE>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<BYTE>(value >> shift));
}

void PutBytes(std::vector<BYTE>& out, std::span<const BYTE> bytes)
{
    PutNumber(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A forward cursor over the file. offset_ never passes the end, so the size minus offset_
// subtractions cannot wrap. After a false the position may already have moved past a length, so
// the caller has to give up rather than retry.
class Reader {
public:
    explicit Reader(std::span<const BYTE> bytes) : bytes_(bytes) {}
    bool Number(std::uint32_t& value)
    {
        if (bytes_.size() - offset_ < 4) return false;
        value = 0;
        // Starts at the highest byte, undoing PutNumber: 02 01 00 00 gives 0x102.
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | bytes_[offset_ + static_cast<std::size_t>(i)];
        offset_ += 4;
        return true;
    }
    bool Bytes(std::vector<BYTE>& out)
    {
        std::uint32_t size = 0;
        // The size is compared with what is left instead of being added to the offset, and before
        // anything is allocated for it.
        if (!Number(size) || size > kMaxField || bytes_.size() - offset_ < size) return false;
        out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(offset_ + size));
        offset_ += size;
        return true;
    }
    bool Raw(void* out, std::size_t size)
    {
        if (bytes_.size() - offset_ < size) return false;
        std::memcpy(out, bytes_.data() + offset_, size);
        offset_ += size;
        return true;
    }
    bool AtEnd() const { return offset_ == bytes_.size(); }

private:
    std::span<const BYTE> bytes_;
    std::size_t offset_ = 0;
};

using CipherContextPtr = lz::EvpCipherContextPtr;

std::vector<BYTE> Magic()
{
    std::vector<BYTE> bytes;
    for (char c : kMagic)
        bytes.push_back(static_cast<BYTE>(c));
    return bytes;
}

// The key spec comes last and takes four bytes, so the name needs no length in front. Sealed keys
// already in files depend on these exact bytes; another order or content makes them fail to open.
std::vector<BYTE> AssociatedData(const std::string& uniqueName, DWORD keySpec)
{
    std::vector<BYTE> data = Magic();
    for (char c : uniqueName)
        data.push_back(static_cast<BYTE>(c));
    PutNumber(data, keySpec);
    return data;
}

} // namespace

// The pointer goes into the vector, so it holds only until the list of pairs changes.
StoredKeyPair* StoredContainer::Find(DWORD keySpec)
{
    for (StoredKeyPair& pair : keyPairs)
        if (pair.keySpec == keySpec) return &pair;
    return nullptr;
}

const StoredKeyPair* StoredContainer::Find(DWORD keySpec) const
{
    return const_cast<StoredContainer*>(this)->Find(keySpec);
}

void StoredContainer::Replace(StoredKeyPair pair)
{
    if (StoredKeyPair* existing = Find(pair.keySpec)) {
        // Wiped before the assignment, which may free the old buffer with its content still in it.
        Scrub(existing->sealedPrivateKey);
        *existing = std::move(pair);
        return;
    }
    keyPairs.push_back(std::move(pair));
    // Ordering by key spec makes the file the same whichever pair was added first.
    std::sort(keyPairs.begin(), keyPairs.end(),
              [](const StoredKeyPair& a, const StoredKeyPair& b) { return a.keySpec < b.keySpec; });
}

std::vector<BYTE> SerializeContainer(const StoredContainer& container)
{
    std::vector<BYTE> out = Magic();
    // One pair that is not RSA makes the whole file version 2, and then the RSA pair beside it
    // carries a kind too: the parser decides by version, not by pair.
    const bool kinds = std::any_of(container.keyPairs.begin(), container.keyPairs.end(),
                                   [](const StoredKeyPair& pair) { return pair.kind != KeyKind::Rsa; });
    PutNumber(out, kinds ? kVersionWithKinds : kVersion);
    PutBytes(out, std::span(reinterpret_cast<const BYTE*>(container.name.data()), container.name.size()));
    PutNumber(out, static_cast<std::uint32_t>(container.keyPairs.size()));
    for (const StoredKeyPair& pair : container.keyPairs) {
        PutNumber(out, pair.keySpec);
        PutNumber(out, pair.bits);
        PutNumber(out, pair.exportable ? 1 : 0);
        if (kinds) PutNumber(out, static_cast<std::uint32_t>(pair.kind));
        PutBytes(out, pair.sealedPrivateKey);
        PutBytes(out, pair.certificate);
    }
    return out;
}

// Accepts a file whole or not at all; a short field, an unknown version or a bad pair gives
// nullopt.
std::optional<StoredContainer> ParseContainer(std::span<const BYTE> bytes)
{
    Reader reader(bytes);
    char magic[sizeof kMagic];
    std::uint32_t version = 0;
    if (!reader.Raw(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) return std::nullopt;
    if (!reader.Number(version) || (version != kVersion && version != kVersionWithKinds)) return std::nullopt;
    StoredContainer container;
    std::vector<BYTE> name;
    std::uint32_t count = 0;
    if (!reader.Bytes(name) || !reader.Number(count) || count > kMaxPairs) return std::nullopt;
    container.name.assign(name.begin(), name.end());
    for (std::uint32_t i = 0; i < count; ++i) {
        StoredKeyPair pair;
        std::uint32_t flags = 0;
        // Version 1 has no kind field, so this stays 0, which has to be the value of KeyKind::Rsa.
        std::uint32_t kind = 0;
        if (!reader.Number(pair.keySpec) || !reader.Number(pair.bits) || !reader.Number(flags) ||
            (version == kVersionWithKinds && !reader.Number(kind)) || !reader.Bytes(pair.sealedPrivateKey) ||
            !reader.Bytes(pair.certificate))
            return std::nullopt;
        if (kind > static_cast<std::uint32_t>(KeyKind::EllipticCurve)) return std::nullopt;
        pair.kind = static_cast<KeyKind>(kind);
        // Refusing a repeated key spec keeps Find unambiguous.
        if ((pair.keySpec != 1 && pair.keySpec != 2) || container.Find(pair.keySpec)) return std::nullopt;
        pair.exportable = (flags & 1) != 0;
        container.keyPairs.push_back(std::move(pair));
    }
    // Bytes left over mean that the fields were not what the file holds.
    if (!reader.AtEnd()) return std::nullopt;
    return container;
}

// The result is nonce, ciphertext, tag, so it is 28 bytes longer than the input: 1200 bytes become
// 1228. An empty vector means failure.
std::vector<BYTE> SealPrivateKey(const ProtectionKey& key, const std::string& uniqueName, DWORD keySpec,
                                 std::span<const BYTE> pkcs8)
{
    std::vector<BYTE> sealed(kNonceSize + pkcs8.size() + kTagSize);
    // Drawn anew for each sealing, because GCM loses its protection when a nonce repeats under one
    // key.
    if (RAND_bytes(sealed.data(), static_cast<int>(kNonceSize)) != 1) return {};
    CipherContextPtr context(EVP_CIPHER_CTX_new());
    const std::vector<BYTE> associated = AssociatedData(uniqueName, keySpec);
    int length = 0;
    int finalLength = 0;
    // The update without an output buffer feeds the associated data and must precede the key
    // bytes. The second update overwrites length, so the final call writes behind the ciphertext.
    // The tag can be read only after that call.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length, associated.data(), static_cast<int>(associated.size())) !=
            1 ||
        EVP_EncryptUpdate(context.get(), sealed.data() + kNonceSize, &length, pkcs8.data(),
                          static_cast<int>(pkcs8.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), sealed.data() + kNonceSize + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            sealed.data() + kNonceSize + pkcs8.size()) != 1)
        return {};
    return sealed;
}

std::optional<std::vector<BYTE>> OpenPrivateKey(const ProtectionKey& key, const std::string& uniqueName, DWORD keySpec,
                                                std::span<const BYTE> sealed)
{
    // Also keeps the next subtraction from wrapping.
    if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
    const std::size_t cipherSize = sealed.size() - kNonceSize - kTagSize;
    std::vector<BYTE> plain(cipherSize);
    CipherContextPtr context(EVP_CIPHER_CTX_new());
    const std::vector<BYTE> associated = AssociatedData(uniqueName, keySpec);
    BYTE tag[kTagSize];
    std::memcpy(tag, sealed.data() + kNonceSize + cipherSize, kTagSize);
    int length = 0;
    int finalLength = 0;
    // Decryption writes plaintext before the tag is checked in the final call, so nothing in plain
    // may be used until this is true, and a failure wipes it.
    const bool opened =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, associated.data(), static_cast<int>(associated.size())) ==
            1 &&
        EVP_DecryptUpdate(context.get(), plain.data(), &length, sealed.data() + kNonceSize,
                          static_cast<int>(cipherSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
        EVP_DecryptFinal_ex(context.get(), plain.data() + length, &finalLength) == 1;
    if (!opened) {
        Scrub(plain);
        return std::nullopt;
    }
    return plain;
}

void Scrub(std::vector<BYTE>& bytes)
{
    // OPENSSL_cleanse is not optimized away, as a memset ahead of a free may be.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

} // namespace lz::crypt
