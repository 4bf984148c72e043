// Owned OpenSSL objects: the ground floor's owners under the names crypt code uses.
#pragma once

#include "platform/base/openssl_handles.h"

namespace lz::crypt {

using lz::Asn1BitStringPtr;
using lz::Asn1ObjectPtr;
using lz::Asn1StringPtr;
using lz::Asn1TypePtr;
using lz::BignumPtr;
using lz::BioPtr;
using lz::EvpCipherContextPtr;
using lz::EvpMdContextPtr;
using lz::EvpPkeyContextPtr;
using lz::EvpPkeyPtr;
using lz::OpenSslBytes;
using lz::OpenSslPtr;
using lz::ParamBuildPtr;
using lz::ParamsPtr;
using lz::Pkcs7Ptr;
using lz::Pkcs8Ptr;
using lz::X509AttributePtr;
using lz::X509NamePtr;
using lz::X509Ptr;
using lz::X509PubkeyPtr;
using lz::X509ReqPtr;
using lz::Pkcs12Ptr;
using lz::SafeBagsPtr;
using lz::Pkcs7StackPtr;
using lz::Pkcs8InfoPtr;
using lz::EvpCipherPtr;
using lz::EvpMdPtr;
using lz::X509AlgorPtr;
using lz::Asn1IntegerPtr;
using lz::Pkcs7RecipientPtr;
using lz::CmsContentInfoPtr;
using lz::X509CrlPtr;
using lz::X509StorePtr;
using lz::X509StoreCtxPtr;
using lz::Pkcs7SignerInfoPtr;
using lz::RsaOaepParamsPtr;
using lz::PbeParamPtr;
using lz::Pbe2ParamPtr;
using lz::Pbkdf2ParamPtr;
using lz::X509StackPtr;
using lz::BorrowedX509StackPtr;
using lz::BorrowedCrlStackPtr;

} // namespace lz::crypt
