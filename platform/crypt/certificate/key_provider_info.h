// The key-provider link as kept with a certificate, and as handed to callers.
#pragma once

#include "platform/crypt/certificate/certificate_properties.h"

#include <optional>
#include <vector>

namespace lz::crypt {

// The form kept in stores: little-endian numbers and UTF-16 texts with their
// lengths, independent of the structure's layout in memory.
std::vector<BYTE> SerializeKeyProviderInfo(const KeyProviderInfo& info);
std::optional<KeyProviderInfo> ParseKeyProviderInfo(std::span<const BYTE> bytes);

KeyProviderInfo FromStructure(const CRYPT_KEY_PROV_INFO& info);
// The size CRYPT_KEY_PROV_INFO needs with its texts and parameters behind it.
std::size_t PackedSize(const KeyProviderInfo& info);
// Writes the structure and what it points at into buffer (PackedSize bytes).
void Pack(const KeyProviderInfo& info, BYTE* buffer);

} // namespace lz::crypt
