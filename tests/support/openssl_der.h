// The DER bytes of an OpenSSL object, for tests that compare encodings.
#pragma once

#include "platform/base/openssl_handles.h"

#include <cstdint>
#include <vector>

namespace lz::test {

// What encode (an i2d_ function) writes for object; empty when it fails.
template <typename T>
std::vector<std::uint8_t> DerOf(int (*encode)(const T*, unsigned char**), const T* object)
{
    OpenSslBytes der;
    const int length = encode(object, der.put());
    if (length <= 0) return {};
    return std::vector<std::uint8_t>(der.get(), der.get() + length);
}

} // namespace lz::test
