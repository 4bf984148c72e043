// Signed and enveloped messages of contents too large to hold: the content is read
// from a source in pieces and the message handed to a sink as it is made, so
// neither stands in memory whole. Each gives byte for byte what its one-buffer
// form gives for the same content (and, enveloping, the same key).
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/handles.h"
#include "platform/crypt/message/message_envelope.h"
#include "platform/crypt/message/message_signing.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lz {

// Fills up to size bytes at into and gives their count; 0 only at the end. False
// stops the call with the last error the source set.
using MessageSource = std::function<bool(BYTE* into, std::size_t size, std::size_t& read)>;
// Takes the next bytes of the output. False stops the call with the last error the
// sink set.
using MessageSink = std::function<bool(const BYTE* bytes, std::size_t size)>;

// CryptSignMessage of the contentSize bytes that source gives, to sink. The content
// is read once, hashed and (attached) copied to the sink as it comes. An attached
// message needs a key whose signatures have one length (RSA), since the lengths
// before the content are written first: any other gives ERROR_NOT_SUPPORTED before
// anything is read. A source that ends early gives ERROR_HANDLE_EOF. The other
// failures are CryptSignMessage's.
LZAPI BOOL SignMessageStream(const CRYPT_SIGN_MESSAGE_PARA* para, BOOL detached, std::uint64_t contentSize,
                             const MessageSource& source, const MessageSink& sink);

// CryptEncryptMessage of the contentSize bytes that source gives, to sink. A source
// that ends early gives ERROR_HANDLE_EOF; the other failures are CryptEncryptMessage's.
LZAPI BOOL EncryptMessageStream(const CRYPT_ENCRYPT_MESSAGE_PARA* para, DWORD recipientCount,
                                const PCCERT_CONTEXT* recipients, std::uint64_t contentSize,
                                const MessageSource& source, const MessageSink& sink);

// CryptDecryptMessage of the message that source gives, the plaintext to sink as it
// is decrypted. A message found damaged or failing to decrypt after some plaintext
// went to the sink fails all the same (the sink's owner throws those bytes away),
// and with the code CryptDecryptMessage gives, except that a damage found past the
// content is reported after the cipher's checks. exchangeCertificate (may be null)
// receives a reference to the recipient's certificate.
LZAPI BOOL DecryptMessageStream(const CRYPT_DECRYPT_MESSAGE_PARA* para, const MessageSource& source,
                                const MessageSink& sink, PCCERT_CONTEXT* exchangeCertificate);

// The certificates of the stores, with a key-provider link, that the message's
// recipient infos name, in store order; read from the message's start up to its
// encrypted content, and no key opened. FALSE with CryptDecryptMessage's errors
// when the message does not read so far, or CRYPT_E_NO_DECRYPT_CERT when it names
// none of them.
LZAPI BOOL FindMessageRecipients(const CRYPT_DECRYPT_MESSAGE_PARA* para, const MessageSource& source,
                                 std::vector<CertContextPtr>& recipients);

} // namespace lz
