// Loading a certificate object from text and giving its encodings back.
#include "src/control/certificate.h"

#include "platform/crypt/crypt.h"
#include "src/foundation/base64.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/module_member_guard.h"

#include <string_view>

namespace lz {
namespace {

constexpr std::string_view kPemHeader = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemFooter = "-----END CERTIFICATE-----";

bool IsPemBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The DER bytes a text stands for: DER itself when it opens with a SEQUENCE of
// long-form length, otherwise Base64 with or without the PEM header.
ByteBuffer DerFromText(const ByteBuffer& narrow)
{
    const std::string_view text = narrow.chars();
    if (text.size() >= 2 && static_cast<BYTE>(text[0]) == 0x30 && (static_cast<BYTE>(text[1]) & 0xF0) == 0x80)
        return narrow;
    std::string_view body = text;
    if (body.starts_with(kPemHeader)) {
        body.remove_prefix(kPemHeader.size());
        while (!body.empty() && IsPemBlank(body.front())) body.remove_prefix(1);
    }
    return Base64Decode(body, Base64Form::Stopping);
}

} // namespace

HRESULT Certificate::CreateFromStream(BSTR stream) noexcept
{
    return GuardMember([&] {
        const ByteBuffer der = DerFromText(NarrowAnsi(stream));
        CertContextPtr created(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                            der.size()));
        // The parser's own error, without a record; the object keeps what it held.
        if (!created) return ResultFromLastError();
        context_ = DuplicateContext(created.get());
        return S_OK;
    });
}

HRESULT Certificate::GetEncodedCert(CERT_ENCODING enc, BSTR* certEnc) noexcept
{
    if (!context_ || !certEnc) return E_POINTER;
    return GuardMember([&] {
        const std::span<const BYTE> der = CertificateBytes(context_.get());
        Bstr text;
        if (enc == CERT_ENCODE_DER) {
            text = WidenAnsi(der.data(), der.size());
        } else if (enc == CERT_ENCODE_PEM) {
            std::string pem;
            pem.reserve(kPemHeader.size() + kPemFooter.size() + 2 + Base64EncodedLength(der.size()));
            pem.append(kPemHeader).append("\n").append(Base64Encode(der)).append("\n").append(kPemFooter);
            text = WidenAnsi(pem.c_str());
        } else {
            text = WidenAnsi(Base64Encode(der).c_str());
        }
        if (!text.get()) return E_OUTOFMEMORY;
        *certEnc = text.detach();
        return S_OK;
    });
}

} // namespace lz
