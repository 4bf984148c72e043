// A page's text through CreateFromStream, then every reader of the certificate
// object and every encoding of it. The bytes are the text, one byte a character.
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "src/control/certificate.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lz::ComPtr<lz::Certificate> certificate;
    if (lz::MakeObject<lz::Certificate>(certificate) != S_OK) return 0;
    // Each byte becomes one UTF-16 unit from 0 to 255. The length comes from the range, so zero
    // bytes stay in the text.
    const lz::Bstr stream(std::u16string(data, data + size));
    // The readers below run only on an object that accepted the text.
    if (certificate->CreateFromStream(stream.get()) != S_OK) return 0;
    using Getter = HRESULT (STDMETHODCALLTYPE lz::Certificate::*)(BSTR*);
    for (Getter getter : {&lz::Certificate::get_CommonName, &lz::Certificate::get_Subject,
                          &lz::Certificate::get_Issuer, &lz::Certificate::get_CSP,
                          &lz::Certificate::get_KeyContainer, &lz::Certificate::get_SerialNumber}) {
        // Declared inside the loop, so each getter starts with an empty string and its text is
        // freed before the next call. The results are ignored, since a getter may well fail; only
        // a crash or a leak counts.
        lz::Bstr text;
        (void)(certificate.get()->*getter)(text.out());
    }
    DATE date = 0;
    (void)certificate->get_ValidFrom(&date);
    (void)certificate->get_ValidTo(&date);
    KEY_USAGE_TYPE usage{};
    (void)certificate->get_KeyUsage(&usage);
    for (int encoding = 0; encoding < 5; ++encoding) {
        lz::Bstr text;
        (void)certificate->GetEncodedCert(static_cast<CERT_ENCODING>(encoding), text.out());
    }
    return 0;
}
