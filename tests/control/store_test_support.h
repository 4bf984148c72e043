// Stores filled with test certificates, and what a collection lists, for the tests
// of store holders, the filter and the control's store getters.
#pragma once

#include "platform/com/comptr.h"
#include "platform/crypt/crypt.h"
#include "src/control/certificate.h"
#include "src/control/certificates.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lz::test {

inline ComPtr<Certificate> WrapDer(const std::vector<std::uint8_t>& der, LONG language = 0, LONG location = 0)
{
    ComPtr<Certificate> certificate;
    EXPECT_EQ(WrapCertificate(Parse(der).get(), language, location, certificate), S_OK);
    return certificate;
}

// Adds certificates "CN=<name>" to a system store, in the order given.
inline void AddToSystemStore(const std::u16string& store, DWORD location, const std::vector<std::string>& names)
{
    const CertStorePtr opened = OpenSystem(store, location);
    ASSERT_TRUE(opened) << "last error " << GetLastError();
    std::uint8_t serial = 1;
    for (const std::string& name : names) {
        const std::vector<std::uint8_t> der = MakeCertificate(name, {}, serial++);
        ASSERT_TRUE(CertAddEncodedCertificateToStore(opened.get(), X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
    }
}

// The subjects' common names of the collection's certificates, in order.
inline std::vector<std::string> CommonNames(const Certificates& collection)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < collection.Size(); ++i) {
        const std::string subject = Utf16ToUtf8(collection.CertificateAt(i)->SubjectText());
        names.push_back(subject.rfind("CN=", 0) == 0 ? subject.substr(3) : subject);
    }
    return names;
}

// The database that holds every system store of a location.
inline std::filesystem::path StoreDatabase(DWORD location)
{
    return std::filesystem::path(SystemStorePath(location)) / "certstores.db";
}

// Removes the stores of both locations, so that each test starts without any.
inline void ForgetSystemStores()
{
    for (const DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        std::error_code ignored;
        std::filesystem::remove_all(StoreDatabase(location), ignored);
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            std::filesystem::remove(StoreDatabase(location).string() + suffix, ignored);
    }
}

} // namespace lz::test
