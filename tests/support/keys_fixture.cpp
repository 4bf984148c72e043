/*
 * Creates key pairs in containers, turns their public halves into OpenSSL keys, and passes data to
 * shell commands through scratch files. ExportedPublicKeyDer gives the encoding that PublicKeyOf
 * parses, and a file written under ScratchPath can be named in a RunCommand line. The container
 * helpers report failure as a non-fatal gtest expectation and still return, so a caller can go on
 * with an empty handle.
 */
#include "tests/support/keys_fixture.h"

#include "platform/base/openssl_handles.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

namespace lz::test {

std::u16string FreshContainerName(const char* purpose)
{
    // The process id separates tests running side by side and the counter separates calls within
    // one: purpose "pfx" in process 4242 gives test-pfx-4242-0, then test-pfx-4242-1. The name is
    // widened char by char, so purpose has to be ASCII.
    static std::atomic<int> counter{0};
    const std::string name =
        std::string("test-") + purpose + "-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    return std::u16string(name.begin(), name.end());
}

ProviderPtr NewContainerWithKey(const std::u16string& name, DWORD keySpec, DWORD genKeyFlags,
                                const char16_t* providerName)
{
    ProviderPtr provider;
    EXPECT_TRUE(CryptAcquireContextW(provider.put(), name.c_str(), providerName, PROV_RSA_FULL, CRYPT_NEWKEYSET))
        << std::hex << GetLastError();
    KeyPtr key;
    EXPECT_TRUE(CryptGenKey(provider.get(), keySpec, genKeyFlags, key.put())) << std::hex << GetLastError();
    return provider;
}

void DeleteContainer(const std::u16string& name)
{
    // Deleting a key set hands back no usable handle, so there is nothing to release afterwards.
    HCRYPTPROV ignored = 0;
    EXPECT_TRUE(CryptAcquireContextW(&ignored, name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET))
        << std::hex << GetLastError();
}

Bytes ExportedPublicKeyDer(HCRYPTPROV provider, DWORD keySpec)
{
    DWORD size = 0;
    if (!CryptExportPublicKeyInfo(provider, keySpec, X509_ASN_ENCODING, nullptr, &size)) return {};
    // The size covers the structure and the data its pointers refer to, all in this one buffer, so
    // the encoding must happen before the buffer goes.
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.get());
    if (!CryptExportPublicKeyInfo(provider, keySpec, X509_ASN_ENCODING, info, &size)) return {};
    return EncodePublicKeyInfo(*info);
}

PkeyPtr PublicKeyOf(const Bytes& subjectPublicKeyInfo)
{
    // d2i_PUBKEY moves the pointer it is given, hence the local copy; input it can't parse gives a
    // null key.
    const unsigned char* p = subjectPublicKeyInfo.data();
    return PkeyPtr(d2i_PUBKEY(nullptr, &p, static_cast<long>(subjectPublicKeyInfo.size())));
}

std::string ScratchPath(const std::string& name)
{
    const char* profile = std::getenv("LZ_TEST_PROFILE");
    const std::string folder = std::string(profile ? profile : "/tmp") + "/scratch";
    std::filesystem::create_directories(folder);
    return folder + "/" + name;
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PemOf(const Bytes& der, const char* label)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio(bio.get(), label, "", der.data(), static_cast<long>(der.size()));
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &text);
    return std::string(text, static_cast<std::size_t>(length));
}

CommandResult RunCommand(const std::string& commandLine)
{
    CommandResult result;
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    // The pipe is read to its end before pclose, since a command blocked on a full pipe would
    // never exit.
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        result.output.append(buffer, got);
    const int status = pclose(pipe);
    // A shell that ends with "exit 3" gives 3; one ended by a signal gives -1, the same as a
    // failed popen.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ignored;
    // With the error code passed, a folder that doesn't exist gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    return files;
}

bool Contains(const Bytes& haystack, const Bytes& needle)
{
    // std::search finds an empty needle at the very start, so that case is ruled out first and
    // counts as not contained.
    return !needle.empty() &&
           std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

} // namespace lz::test
