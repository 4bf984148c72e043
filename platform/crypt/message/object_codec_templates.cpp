// The templates themselves; OpenSSL's encoder and decoder walk them.
#include "platform/crypt/message/internal/object_codec_templates.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// clang-format off
extern "C" {
// ASN1_ANY takes a whole element without checking its tag, so one template fits any signed
// structure and the signed bytes stay as they came. LzRequestInfo holds subject and publicKeyInfo
// likewise, but its [0] attributes must be present, even if empty.
ASN1_SEQUENCE(LzSignedContent) = {
    ASN1_SIMPLE(LzSignedContent, toBeSigned, ASN1_ANY),
    ASN1_SIMPLE(LzSignedContent, algorithm, X509_ALGOR),
    ASN1_SIMPLE(LzSignedContent, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(LzSignedContent)

ASN1_SEQUENCE(LzRequestInfo) = {
    ASN1_SIMPLE(LzRequestInfo, version, ASN1_INTEGER),
    ASN1_SIMPLE(LzRequestInfo, subject, ASN1_ANY),
    ASN1_SIMPLE(LzRequestInfo, publicKeyInfo, ASN1_ANY),
    ASN1_IMP_SET_OF(LzRequestInfo, attributes, X509_ATTRIBUTE, 0),
} ASN1_SEQUENCE_END(LzRequestInfo)
}
// clang-format on

#pragma GCC diagnostic pop
