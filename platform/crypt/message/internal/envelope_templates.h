// ASN.1 templates of a key-transport recipient info as PKCS#7 and CMS write it:
// the recipient named by issuer and serial number or by subject key identifier.
#pragma once

#include "platform/crypt/message/internal/object_codec_templates.h"

#include <openssl/asn1t.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

extern "C" {
struct LzRecipientIdentifier {
    int type; // 0: issuer and serial number, 1: subject key identifier
    union {
        PKCS7_ISSUER_AND_SERIAL* issuerAndSerial;
        ASN1_OCTET_STRING* subjectKeyId;
    } d;
};
struct LzKeyTransRecipient {
    ASN1_INTEGER* version;
    LzRecipientIdentifier* recipient;
    X509_ALGOR* keyEncryptionAlgorithm;
    ASN1_OCTET_STRING* encryptedKey;
};
DECLARE_ASN1_ITEM(LzRecipientIdentifier)
DECLARE_ASN1_ITEM(LzKeyTransRecipient)
}

namespace lz::crypt {

using KeyTransRecipientPtr = lz::Asn1ItemPtr<LzKeyTransRecipient, LzKeyTransRecipient_it>;

inline KeyTransRecipientPtr DecodeKeyTransRecipient(const unsigned char** p, long length)
{
    return KeyTransRecipientPtr(reinterpret_cast<LzKeyTransRecipient*>(
                                    ASN1_item_d2i(nullptr, p, length, ASN1_ITEM_rptr(LzKeyTransRecipient))));
}

} // namespace lz::crypt
