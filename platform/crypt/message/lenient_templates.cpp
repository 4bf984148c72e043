// The templates themselves; OpenSSL's encoder and decoder walk them.
#include "platform/crypt/message/internal/lenient_templates.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// clang-format off
extern "C" {
ASN1_SEQUENCE(LzLenientContentInfo) = {
    ASN1_SIMPLE(LzLenientContentInfo, type, ASN1_OBJECT),
    ASN1_EXP_OPT(LzLenientContentInfo, content, ASN1_ANY, 0),
} ASN1_SEQUENCE_END(LzLenientContentInfo)

// The sets are read as sequences, as the strict decoder does, so their order stays
// the message's own when encoded again.
ASN1_SEQUENCE(LzLenientSignedData) = {
    ASN1_SIMPLE(LzLenientSignedData, version, ASN1_ANY),
    ASN1_SIMPLE(LzLenientSignedData, digestAlgorithms, ASN1_ANY),
    ASN1_SIMPLE(LzLenientSignedData, contentInfo, ASN1_ANY),
    ASN1_IMP_SEQUENCE_OF_OPT(LzLenientSignedData, certificates, ASN1_ANY, 0),
    ASN1_IMP_SEQUENCE_OF_OPT(LzLenientSignedData, lists, ASN1_ANY, 1),
    ASN1_SIMPLE(LzLenientSignedData, signerInfos, ASN1_ANY),
} ASN1_SEQUENCE_END(LzLenientSignedData)
}
// clang-format on

#pragma GCC diagnostic pop
