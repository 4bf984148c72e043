// The same damaged input gives the same code whatever came before it: an error an
// earlier call or another library left in OpenSSL's queue is not read as the call's.
#include "platform/crypt/crypt.h"
#include "platform/crypt/message/message_envelope.h"
#include "platform/crypt/message/object_codec.h"
#include "tests/support/pfx_fixture.h"
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

#include <openssl/asn1err.h>
#include <openssl/err.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace lz::test;

// Checks that a failing call's last error depends only on its input. DamagedCalls builds one valid
// PFX, envelope, certificate and CRL, cuts them short and wraps each failing call in a closure
// that returns its error code. The test first records every code with OpenSSL's error queue
// emptied, then replays the closures in other orders, with and without foreign errors queued, and
// compares. The recorded codes are the reference, so they must be taken before any replay.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Works on its own copy, so the caller's bytes stay whole for the next cut. A `keep` beyond the
// end is clamped to the size; otherwise resize would pad with zeros instead of cutting.
Bytes Cut(Bytes bytes, std::size_t keep)
{
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

struct DamagedCall {
    std::string name;
    std::function<DWORD()> call; // the last error of the failed call, 0 when it succeeded
};

std::vector<DamagedCall> DamagedCalls()
{
    // Everything made here is local, so the closures below capture by value and own their copies;
    // a captured reference would dangle once the vector is returned.
    const RsaIdentity identity = MakeRsaIdentity("Queue");
    PfxSpec spec;
    spec.key = identity.key.get();
    spec.certificate = identity.certificate;
    const Bytes pfx = MakePfx(spec);
    const Bytes certificate = identity.certificate;
    const lz::CertContextPtr recipient(
        CertCreateCertificateContext(kEncoding, identity.certificate.data(), static_cast<DWORD>(identity.certificate.size())));
    CRYPT_ENCRYPT_MESSAGE_PARA encrypt{sizeof encrypt, kEncoding, 0, {const_cast<char*>(szOID_RSA_DES_EDE3_CBC), {}},
                                       nullptr, 0, 0};
    PCCERT_CONTEXT recipients[] = {recipient.get()};
    const BYTE plain[] = "queue";
    Bytes envelope(4096);
    DWORD envelopeSize = static_cast<DWORD>(envelope.size());
    // The size goes in as the capacity and comes out as the length written, to which the buffer is
    // then cut. EXPECT is used because gtest's ASSERT macros return void and this function returns
    // a value.
    EXPECT_TRUE(CryptEncryptMessage(&encrypt, 1, recipients, plain, sizeof plain, envelope.data(), &envelopeSize));
    envelope.resize(envelopeSize);
    const Bytes crl = MakeCrl({});

    auto failure = [](BOOL ok) { return ok ? DWORD{0} : GetLastError(); };
    std::vector<DamagedCall> calls;
    // Nothing at all, a few bytes, half, and all but the last byte: the parser stops at a
    // different depth each time.
    for (const std::size_t keep : {std::size_t{0}, std::size_t{3}, pfx.size() / 2, pfx.size() - 1}) {
        calls.push_back({"pfx cut at " + std::to_string(keep), [=] {
                             Bytes bytes = Cut(pfx, keep);
                             CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
                             HCERTSTORE store = PFXImportCertStore(&blob, u"secret", 0);
                             // The error is read before the store is closed, since a later call
                             // may overwrite the thread's last error.
                             const DWORD error = store ? 0 : GetLastError();
                             CertCloseStore(store, 0);
                             return error;
                         }});
    }
    for (const std::size_t keep : {std::size_t{2}, envelope.size() / 2, envelope.size() - 1}) {
        calls.push_back({"envelope cut at " + std::to_string(keep), [=] {
                             const Bytes bytes = Cut(envelope, keep);
                             HCERTSTORE none = nullptr;
                             // No store is offered, so not even the whole envelope could be
                             // opened. The test doesn't fix a particular code, only one that is
                             // nonzero and repeats.
                             CRYPT_DECRYPT_MESSAGE_PARA decrypt{sizeof decrypt, kEncoding, 0, &none};
                             DWORD size = 0;
                             return failure(CryptDecryptMessage(&decrypt, bytes.data(), static_cast<DWORD>(bytes.size()),
                                                                nullptr, &size, nullptr));
                         }});
    }
    for (const std::size_t keep : {std::size_t{1}, certificate.size() / 2}) {
        calls.push_back({"certificate cut at " + std::to_string(keep), [=] {
                             const Bytes bytes = Cut(certificate, keep);
                             PCCERT_CONTEXT made =
                                 CertCreateCertificateContext(kEncoding, bytes.data(), static_cast<DWORD>(bytes.size()));
                             const DWORD error = made ? 0 : GetLastError();
                             CertFreeCertificateContext(made);
                             return error;
                         }});
        calls.push_back({"decoded certificate cut at " + std::to_string(keep), [=] {
                             const Bytes bytes = Cut(certificate, keep);
                             DWORD size = 0;
                             return failure(CryptDecodeObject(kEncoding, X509_CERT_TO_BE_SIGNED, bytes.data(),
                                                              static_cast<DWORD>(bytes.size()), 0, nullptr, &size));
                         }});
    }
    calls.push_back({"crl cut", [=] {
                         const Bytes bytes = Cut(crl, crl.size() / 2);
                         PCCRL_CONTEXT made = CertCreateCRLContext(kEncoding, bytes.data(), static_cast<DWORD>(bytes.size()));
                         const DWORD error = made ? 0 : GetLastError();
                         CertFreeCRLContext(made);
                         return error;
                     }});
    return calls;
}

// What another library of the process might leave behind.
void LeaveStaleErrors()
{
    // ERR_raise appends to the calling thread's queue, so the next call starts with two ASN.1
    // errors it did not cause. Both are reasons a cut or malformed input could plausibly produce
    // itself, which makes a mix-up show as a wrong code.
    ERR_raise(ERR_LIB_ASN1, ASN1_R_NOT_ENOUGH_DATA);
    ERR_raise(ERR_LIB_ASN1, ASN1_R_WRONG_TAG);
}

TEST(ErrorQueue, DamagedInputsGiveTheSameCodesInAnyOrder)
{
    const std::vector<DamagedCall> calls = DamagedCalls();
    std::vector<DWORD> alone;
    for (const DamagedCall& c : calls) {
        // The reference code must come from an empty queue, free of what the previous damaged call
        // left there.
        ERR_clear_error();
        alone.push_back(c.call());
        EXPECT_NE(alone.back(), 0u) << c.name;
    }
    std::vector<std::size_t> order(calls.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Rounds 1 and 3 plant foreign errors before each call; rounds 0 and 2 leave in the queue
    // whatever earlier calls put there. The order carries over between rounds: with the 12 calls,
    // round 1 runs 11 down to 0, round 2 starts at 8 and round 3 at 5.
    for (int round = 0; round < 4; ++round) {
        if (round == 1) std::reverse(order.begin(), order.end());
        if (round >= 2) std::rotate(order.begin(), order.begin() + 3, order.end());
        for (const std::size_t i : order) {
            if (round % 2) LeaveStaleErrors();
            EXPECT_EQ(calls[i].call(), alone[i]) << calls[i].name << " in round " << round;
        }
    }
    // Later tests on this thread should not inherit the planted errors.
    ERR_clear_error();
}

} // namespace
