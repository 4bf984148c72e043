// The PKCS#7 signing core shared by message and file signing.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/handles.h"
#include "platform/crypt/message/message_streams.h"
#include "src/foundation/byte_buffer.h"
#include "src/foundation/option.h"

#include <cstdint>
#include <functional>
#include <span>

namespace lz {

// The issuer of a certificate among the intermediate certificates, or null.
using IssuerLookup = std::function<CertContextPtr(PCCERT_CONTEXT)>;

// Signs the content with the certificate's key (MD5, no attributes) into a DER
// signedData: attached with INNER_CONTENT, else detached; carrying the certificate
// and, unless MIN_CERTSTORE, each issuer that findIssuer gives up the chain (a
// certificate met twice ends the walk). Returns 0 with the message, or the
// platform's last error of the failed signing.
[[nodiscard]] DWORD SignBytes(PCCERT_CONTEXT certificate, std::span<const BYTE> content, OptionFlags opt,
                              const IssuerLookup& findIssuer, ByteBuffer& signedMessage);

// SignBytes of the size bytes that source gives, the message written to sink as it
// is made: byte for byte what SignBytes gives for the whole content. Returns 0 or
// the platform's last error; ERROR_NOT_SUPPORTED, before anything is read, for an
// attached message with a key whose signatures vary in length.
[[nodiscard]] DWORD SignPieces(PCCERT_CONTEXT certificate, std::uint64_t size, const MessageSource& source,
                               OptionFlags opt, const IssuerLookup& findIssuer, const MessageSink& sink);

} // namespace lz
