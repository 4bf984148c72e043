// What every test that needs keys shares: fresh container names, key pairs made in
// containers and their removal, files in a scratch folder and the openssl command as
// a real peer.
#pragma once

#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/provider/hash.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/provider.h"
#include "platform/crypt/provider/provider_handles.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace lz::test {

using Bytes = std::vector<BYTE>;
using PkeyPtr = crypt::EvpPkeyPtr;

// A container name no other test uses.
std::u16string FreshContainerName(const char* purpose);

// Creates the container (type 1, the named provider or the default one) with a key
// pair of the spec.
ProviderPtr NewContainerWithKey(const std::u16string& name, DWORD keySpec, DWORD genKeyFlags,
                                const char16_t* providerName = nullptr);
// Deletes a key container of the current user.
void DeleteContainer(const std::u16string& name);

// The public key of the container's key pair, from CryptExportPublicKeyInfo.
Bytes ExportedPublicKeyDer(HCRYPTPROV provider, DWORD keySpec);
PkeyPtr PublicKeyOf(const Bytes& subjectPublicKeyInfo);

// The folder of the test's scratch files, and files in it.
std::string ScratchPath(const std::string& name);
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
std::string PemOf(const Bytes& der, const char* label);

// Runs a shell command line; its exit status and what it wrote to stdout and stderr.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult RunCommand(const std::string& commandLine);

// Every regular file below a folder (recursively).
std::vector<std::string> FilesBelow(const std::string& folder);
bool Contains(const Bytes& haystack, const Bytes& needle);

} // namespace lz::test
