/*
 * Makes and opens enveloped messages that are held whole in memory, and finds which certificates
 * of a store a message is addressed to. EncryptBytes and DecryptBytes each call the platform twice
 * with the same parameters: first without a buffer to learn a size, then into a buffer of that
 * size, which is cut to the length finally reported. FindRecipients needs only the sizing call,
 * asked of the whole store and then of one certificate at a time. StoreOfCertificate makes those
 * one-certificate stores, and through it DecryptBytesFor limits DecryptBytes to a single key.
 */
#include "src/crypto/envelope.h"

#include "platform/base/lasterror.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/message/message_envelope.h"
#include "src/foundation/base64.h"
#include "src/foundation/file.h"
#include "src/foundation/hex.h"
#include "src/crypto/message_files.h"

#include <algorithm>
#include <vector>

namespace lz {

CRYPT_ENCRYPT_MESSAGE_PARA EncryptParameters()
{
    CRYPT_ENCRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_DES_EDE3_CBC);
    return para;
}

CRYPT_DECRYPT_MESSAGE_PARA DecryptParameters(HCERTSTORE& store)
{
    CRYPT_DECRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    // rghCertStore keeps the address of the caller's variable, which is why the parameter is a
    // reference: the address of a by-value copy would dangle once this returns.
    para.cCertStore = store ? 1 : 0;
    para.rghCertStore = store ? &store : nullptr;
    return para;
}

CertStorePtr StoreOfCertificate(PCCERT_CONTEXT certificate)
{
    // The added copy brings the key-provider link along with the other properties; without it a
    // decryption from this store could not find the private key.
    CertStorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store || !CertAddCertificateContextToStore(store.get(), certificate, CERT_STORE_ADD_ALWAYS, nullptr))
        return {};
    return store;
}

bool EncryptBytes(std::span<const PCCERT_CONTEXT> recipients, const ByteBuffer& bytes, ByteBuffer& message)
{
    const CRYPT_ENCRYPT_MESSAGE_PARA para = EncryptParameters();
    const auto count = static_cast<DWORD>(recipients.size());
    DWORD size = 0;
    if (!CryptEncryptMessage(&para, count, recipients.data(), bytes.data(), bytes.size(), nullptr, &size))
        return false;
    // The first size may be larger than the message turns out to be, so the second call updates it
    // and the buffer is cut afterwards.
    message.allocate(size);
    if (!CryptEncryptMessage(&para, count, recipients.data(), bytes.data(), bytes.size(), message.data(), &size)) {
        message.clear();
        return false;
    }
    message.resize(size);
    return true;
}

namespace {

// Whether the message is addressed to a certificate of the store with a key link;
// no key is opened.
bool Addressed(HCERTSTORE store, const ByteBuffer& bytes)
{
    const CRYPT_DECRYPT_MESSAGE_PARA para = DecryptParameters(store);
    DWORD size = 0;
    return CryptDecryptMessage(&para, bytes.data(), bytes.size(), nullptr, &size, nullptr) != FALSE;
}

} // namespace

bool FindRecipients(HCERTSTORE store, const ByteBuffer& bytes, std::vector<CertContextPtr>& recipients)
{
    recipients.clear();
    // The whole store first: a message that does not read, or names none of its
    // keys, fails here with the platform's own error.
    if (!Addressed(store, bytes)) return false;
    PCCERT_CONTEXT candidate = nullptr;
    // Each step frees the context passed in, so a certificate to be kept needs a reference of its
    // own, and running on to null leaves nothing to free.
    while ((candidate = CertEnumCertificatesInStore(store, candidate))) {
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(candidate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) continue;
        const CertStorePtr alone = StoreOfCertificate(candidate);
        if (alone && Addressed(alone.get(), bytes)) recipients.push_back(DuplicateContext(candidate));
    }
    // The whole store matched but no certificate did alone, for instance because its memory store
    // could not be made; the error is set here since the last call may have left an unrelated one.
    if (recipients.empty()) {
        SetLastError(CRYPT_E_NO_DECRYPT_CERT);
        return false;
    }
    return true;
}

bool DecryptBytesFor(PCCERT_CONTEXT recipient, const ByteBuffer& bytes, ByteBuffer& plaintext)
{
    const CertStorePtr alone = StoreOfCertificate(recipient);
    return alone && DecryptBytes(alone.get(), bytes, plaintext);
}

bool DecryptBytes(HCERTSTORE store, const ByteBuffer& bytes, ByteBuffer& plaintext)
{
    const CRYPT_DECRYPT_MESSAGE_PARA para = DecryptParameters(store);
    DWORD size = 0;
    if (!CryptDecryptMessage(&para, bytes.data(), bytes.size(), nullptr, &size, nullptr)) return false;
    plaintext.allocate(size);
    if (!CryptDecryptMessage(&para, bytes.data(), bytes.size(), plaintext.data(), &size, nullptr)) {
        plaintext.clear();
        return false;
    }
    plaintext.resize(size);
    return true;
}

void WriteMessageFile(const ByteBuffer& message, OptionFlags opt, std::string_view path)
{
    MessageFileWriter writer(path, FileReaders::Everyone, opt);
    writer.write(message.data(), message.size());
    writer.finish();
}

} // namespace lz
