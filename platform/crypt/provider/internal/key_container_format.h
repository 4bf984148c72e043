// A key container as kept in its file: the name, and each key pair with its private
// key sealed under the folder's protection key.
#pragma once

#include "platform/base/types.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lz::crypt {

using ProtectionKey = std::array<BYTE, 32>;

// What a stored pair is; the file says it only for pairs other than RSA.
enum class KeyKind : DWORD { Rsa = 0, EllipticCurve = 1 };

struct StoredKeyPair {
    DWORD keySpec = 0;
    DWORD bits = 0;
    KeyKind kind = KeyKind::Rsa;
    bool exportable = false;
    std::vector<BYTE> sealedPrivateKey; // nonce, AES-256-GCM ciphertext of the PKCS#8 DER, tag
    std::vector<BYTE> certificate;      // DER, empty when none is stored
};

struct StoredContainer {
    std::string name; // UTF-8
    std::vector<StoredKeyPair> keyPairs;

    StoredKeyPair* Find(DWORD keySpec);
    const StoredKeyPair* Find(DWORD keySpec) const;
    // Puts the pair in the place of one of its spec, keeping exchange before signature.
    void Replace(StoredKeyPair pair);
};

std::vector<BYTE> SerializeContainer(const StoredContainer& container);
std::optional<StoredContainer> ParseContainer(std::span<const BYTE> bytes);

// Sealing binds the ciphertext to the container's unique name and the key spec, so a
// sealed key moved into another container or slot does not open.
std::vector<BYTE> SealPrivateKey(const ProtectionKey& key, const std::string& uniqueName, DWORD keySpec,
                                 std::span<const BYTE> pkcs8);
std::optional<std::vector<BYTE>> OpenPrivateKey(const ProtectionKey& key, const std::string& uniqueName, DWORD keySpec,
                                                std::span<const BYTE> sealed);

// Overwrites bytes that held key material before they are given back.
void Scrub(std::vector<BYTE>& bytes);

} // namespace lz::crypt
