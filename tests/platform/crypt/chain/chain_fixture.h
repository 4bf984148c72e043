// Hierarchies made with OpenSSL for the chain tests, each test in a profile of its own.
#pragma once

#include "tests/support/store_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace lz::test {

constexpr std::int64_t kYear2000 = 946684800;
constexpr std::int64_t kYear2001 = 978307200;

inline CertificateSpec EndSpec(const std::string& name, const std::string& issuer, int signer)
{
    CertificateSpec spec;
    spec.subject = {{"CN", name}};
    spec.issuer = Name{{"CN", issuer}};
    spec.key = TestKey(2);
    spec.signer = TestKey(signer);
    spec.serial = {0x42};
    spec.keyUsage = "digitalSignature";
    return spec;
}

// Root (key 0) -> Intermediate (key 1) -> End (key 2); key 3 is a stranger's.
struct Hierarchy {
    CertificateSpec root = CaSpec("Test Root", "", 0, 0);
    CertificateSpec intermediate = CaSpec("Test Intermediate", "Test Root", 1, 0);
    CertificateSpec end = EndSpec("Test End", "Test Intermediate", 1);
};

inline CertContextPtr AddTo(const std::u16string& store, DWORD location, const std::vector<std::uint8_t>& der)
{
    const CertStorePtr opened = OpenSystem(store, location);
    EXPECT_TRUE(opened);
    PCCERT_CONTEXT stored = nullptr;
    EXPECT_TRUE(CertAddEncodedCertificateToStore(opened.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, &stored));
    return CertContextPtr(stored);
}

inline void AddCrlTo(const std::u16string& store, DWORD location, const std::vector<std::uint8_t>& der)
{
    const CertStorePtr opened = OpenSystem(store, location);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(CertAddEncodedCRLToStore(opened.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr));
}

// The chain's trust error bits, or ~0 when none was built.
inline DWORD ChainErrors(PCCERT_CONTEXT end, DWORD flags = 0, HCERTCHAINENGINE engine = HCCE_CURRENT_USER,
                         DWORD* elements = nullptr)
{
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    CERT_CHAIN_PARA para{16, {USAGE_MATCH_TYPE_AND, {0, nullptr}}};
    if (!CertGetCertificateChain(engine, end, nullptr, nullptr, &para, flags, nullptr, &chain)) return ~0u;
    const DWORD errors = chain->TrustStatus.dwErrorStatus;
    if (elements) *elements = chain->rgpChain[0]->cElement;
    CertFreeCertificateChain(chain);
    return errors;
}

// A case's name as a test name: letters and digits, the rest underscores.
inline std::string CaseName(std::string name)
{
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Fresh user and machine folders for every test, so stores never carry over.
class ChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        const char* profile = std::getenv("LZ_TEST_PROFILE");
        ASSERT_NE(profile, nullptr);
        root_ = std::string(profile) + "/chain" + std::to_string(++counter);
        setenv("XDG_DATA_HOME", (root_ + "/user").c_str(), 1);
        setenv("LUMENAZEM_MACHINE_DIR", (root_ + "/machine").c_str(), 1);
        std::filesystem::create_directories(root_);
    }
    std::string root_;
};

} // namespace lz::test
