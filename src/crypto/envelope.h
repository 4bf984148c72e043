// Enveloping bytes for recipients' certificates and opening them with the user's
// keys, the cores of the encryption and decryption members.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/handles.h"
#include "platform/crypt/message/message_envelope.h"
#include "src/foundation/byte_buffer.h"
#include "src/foundation/option.h"

#include <span>
#include <string_view>
#include <vector>

namespace lz {

// The parameters of every envelope made here (des-ede3-cbc) and of opening one
// with the store's certificates (null: none; store must outlive the parameters).
CRYPT_ENCRYPT_MESSAGE_PARA EncryptParameters();
CRYPT_DECRYPT_MESSAGE_PARA DecryptParameters(HCERTSTORE& store);
// A store of its own holding a copy of the certificate with its properties.
CertStorePtr StoreOfCertificate(PCCERT_CONTEXT certificate);

// A PKCS#7 enveloped message of the bytes for the recipients in order (des-ede3-cbc,
// a fresh key and initialisation vector). The message is sized without encrypting
// and encrypted once, straight into its buffer. False with the platform's last error.
[[nodiscard]] bool EncryptBytes(std::span<const PCCERT_CONTEXT> recipients, const ByteBuffer& bytes,
                                ByteBuffer& message);
// The plaintext of an enveloped message for a certificate of the store (null: no
// store) whose key the provider holds; decrypted once, straight into its buffer.
// False with the platform's last error.
[[nodiscard]] bool DecryptBytes(HCERTSTORE store, const ByteBuffer& bytes, ByteBuffer& plaintext);

// The certificates of the store with a key-provider link that the message is
// addressed to, in store order, found by the platform's sizing call, which reads
// the recipient infos and opens no key. False with the platform's last error when
// the message does not read or names none of them.
[[nodiscard]] bool FindRecipients(HCERTSTORE store, const ByteBuffer& bytes, std::vector<CertContextPtr>& recipients);

// DecryptBytes with this certificate's key and no other.
[[nodiscard]] bool DecryptBytesFor(PCCERT_CONTEXT recipient, const ByteBuffer& bytes, ByteBuffer& plaintext);

// The message file of EncryptFileEx for a message in hand: the Base64 or
// hexadecimal text of the message under OUTPUT_BASE64 / OUTPUT_HEX, else its bytes,
// written as MessageFileWriter writes it. Raises FileException as WriteWholeFile does.
void WriteMessageFile(const ByteBuffer& message, OptionFlags opt, std::string_view path);

} // namespace lz
