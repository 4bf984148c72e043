/*
 * Stores one registry record per key pair, in a key of the current user named by the public key's
 * hash. The path is the fixed root, a backslash and the hash, so writing again for the same key
 * pair opens the same key and overwrites its values. Only a failure to create or open that key
 * reaches the caller.
 */
#include "src/lifecycle/pending_request.h"

#include "platform/process/time.h"

#include <cstdio>

namespace lz {
namespace {

constexpr char kPendingRequestRoot[] = "Software\\Quillmere\\CertEnroll";

// REG_SZ values go without a terminating zero byte.
void WriteText(HKEY key, const char* name, const std::string& text)
{
    (void)RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                         static_cast<DWORD>(text.size()));
}

void WriteNumber(HKEY key, const char* name, DWORD value)
{
    (void)RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

std::string LocalTimeText()
{
    FILETIME now{};
    FILETIME local{};
    SYSTEMTIME fields{};
    GetSystemTimeAsFileTime(&now);
    // The time is taken in UTC, shifted to local time and then split into fields; if either
    // conversion fails, the text is empty and GenTime is still written, with no characters.
    if (!FileTimeToLocalFileTime(&now, &local) || !FileTimeToSystemTime(&local, &fields)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", fields.wYear, fields.wMonth, fields.wDay,
                  fields.wHour, fields.wMinute, fields.wSecond);
    return text;
}

} // namespace

std::string PendingRequestPath(std::string_view publicKeyHash)
{
    std::string path = kPendingRequestRoot;
    path += '\\';
    path += publicKeyHash;
    return path;
}

LONG WritePendingRequest(const PendingRequest& record)
{
    HKEY created = nullptr;
    const LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, PendingRequestPath(record.publicKeyHash).c_str(), 0, nullptr,
                                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &created, nullptr);
    if (result != ERROR_SUCCESS) return result;
    // Wrapped only after success, when there is a handle to own.
    const RegistryKeyPtr key(created);
    WriteText(key.get(), "ProviderName", record.providerName);
    WriteText(key.get(), "ContainerName", record.containerName);
    WriteNumber(key.get(), "KeySpec", record.keySpec);
    WriteNumber(key.get(), "ProviderType", record.providerType);
    WriteText(key.get(), "PublicKeyHash", record.publicKeyHash);
    WriteText(key.get(), "GenTime", LocalTimeText());
    return ERROR_SUCCESS;
}

} // namespace lz
