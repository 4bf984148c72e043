// The recipient-info templates; OpenSSL's decoder walks them.
#include "platform/crypt/message/internal/envelope_templates.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// clang-format off
extern "C" {
// The position of an alternative here is the value OpenSSL stores in the structure's type member,
// which tells which pointer of the union d is set. Reordering the lines would change that meaning.
// In the SEQUENCE below, the order is that of the encoded fields.
ASN1_CHOICE(LzRecipientIdentifier) = {
    ASN1_SIMPLE(LzRecipientIdentifier, d.issuerAndSerial, PKCS7_ISSUER_AND_SERIAL),
    ASN1_IMP(LzRecipientIdentifier, d.subjectKeyId, ASN1_OCTET_STRING, 0),
} ASN1_CHOICE_END(LzRecipientIdentifier)

ASN1_SEQUENCE(LzKeyTransRecipient) = {
    ASN1_SIMPLE(LzKeyTransRecipient, version, ASN1_INTEGER),
    ASN1_SIMPLE(LzKeyTransRecipient, recipient, LzRecipientIdentifier),
    ASN1_SIMPLE(LzKeyTransRecipient, keyEncryptionAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(LzKeyTransRecipient, encryptedKey, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(LzKeyTransRecipient)
}
// clang-format on

#pragma GCC diagnostic pop
