#include "platform/process/version.h"

#include "platform/codepage/codepage.h"
#include "platform/base/lasterror.h"
#include "platform/process/module.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// What GetFileVersionInfoA writes after the copied block: a marker and then as
// many bytes again, where the ANSI forms of texts are put.
constexpr char kAnsiAreaMarker[4] = {'L', 'Z', 'A', '1'};

struct VersionResource {
    lz::ModulePtr module; // keeps data mapped
    const BYTE* data = nullptr;
    DWORD size = 0;
};

bool ReadVersionResource(LPCSTR fileName, VersionResource& resource)
{
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    struct stat info{};
    const std::string path = lz::AnsiPathToFileSystem(fileName);
    if (::stat(path.c_str(), &info) != 0) {
        lz::SetLastErrorFromErrno(path);
        return false;
    }
    // The file is loaded as a module to reach its resource table; the modules asked
    // about are the platform's own, normally loaded already.
    resource.module.reset(LoadLibraryA(fileName));
    if (!resource.module) return false;
    HRSRC found = FindResourceW(resource.module.get(), MAKEINTRESOURCEW(1), RT_VERSION);
    if (!found) return false;
    resource.data = static_cast<const BYTE*>(LockResource(LoadResource(resource.module.get(), found)));
    resource.size = SizeofResource(resource.module.get(), found);
    if (!resource.data || resource.size < 6) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    return true;
}

WORD ReadWord(const BYTE* at)
{
    WORD value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

constexpr std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// One entry of the block: its extent, key, value and children.
struct Entry {
    std::size_t start = 0;
    std::size_t end = 0; // start + its length
    std::u16string key;
    std::size_t valueStart = 0;
    std::size_t valueBytes = 0;
    bool text = false;
    WORD valueLength = 0;
    std::size_t childrenStart = 0;
};

bool ParseEntry(const BYTE* block, std::size_t limit, std::size_t start, Entry& entry)
{
    if (start + 6 > limit) return false;
    const WORD length = ReadWord(block + start);
    entry = Entry{};
    entry.start = start;
    entry.end = start + length;
    if (length < 6 || entry.end > limit) return false;
    entry.valueLength = ReadWord(block + start + 2);
    entry.text = ReadWord(block + start + 4) == 1;
    std::size_t at = start + 6;
    for (;; at += 2) {
        if (at + 2 > entry.end) return false;
        const char16_t unit = ReadWord(block + at);
        if (unit == 0) break;
        entry.key.push_back(unit);
    }
    entry.valueStart = Align4(at + 2);
    entry.valueBytes = entry.text ? std::size_t{entry.valueLength} * 2 : entry.valueLength;
    if (entry.valueBytes == 0) entry.valueStart = std::min(entry.valueStart, entry.end);
    if (entry.valueStart + entry.valueBytes > entry.end) return false;
    entry.childrenStart = Align4(entry.valueStart + entry.valueBytes);
    return true;
}

bool SameName(std::u16string_view key, std::string_view name)
{
    if (key.size() != name.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char16_t a = key[i] < 0x80 ? static_cast<char16_t>(std::tolower(key[i])) : key[i];
        const auto b = static_cast<char16_t>(std::tolower(static_cast<unsigned char>(name[i])));
        if (a != b) return false;
    }
    return true;
}

bool FindChild(const BYTE* block, const Entry& parent, std::string_view name, Entry& child)
{
    for (std::size_t at = parent.childrenStart; at < parent.end; at = Align4(child.end)) {
        if (!ParseEntry(block, parent.end, at, child)) return false;
        if (SameName(child.key, name)) return true;
    }
    return false;
}

} // namespace

extern "C" {

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, DWORD* handle)
{
    if (handle) *handle = 0;
    VersionResource resource;
    if (!ReadVersionResource(fileName, resource)) return 0;
    // Room for the block, the marker and the ANSI forms of its texts.
    return static_cast<DWORD>(Align4(resource.size) + sizeof kAnsiAreaMarker + resource.size);
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD /*handle*/, DWORD size, void* data)
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    VersionResource resource;
    if (!ReadVersionResource(fileName, resource)) return FALSE;
    // Queries read the whole block and the area behind it, so a buffer smaller
    // than GetFileVersionInfoSizeA asked for is refused rather than cut.
    const std::size_t marker = Align4(resource.size);
    if (size < marker + sizeof kAnsiAreaMarker + resource.size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* out = static_cast<BYTE*>(data);
    std::memcpy(out, resource.data, resource.size);
    std::memcpy(out + marker, kAnsiAreaMarker, sizeof kAnsiAreaMarker);
    return TRUE;
}

BOOL VerQueryValueA(const void* block, LPCSTR subBlock, void** buffer, UINT* length)
{
    if (!block || !subBlock || !buffer || !length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* bytes = static_cast<BYTE*>(const_cast<void*>(block));
    Entry entry;
    if (!ParseEntry(bytes, ReadWord(bytes), 0, entry)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    const std::size_t blockSize = entry.end;
    std::string_view path(subBlock);
    while (!path.empty()) {
        if (path.front() == '\\') {
            path.remove_prefix(1);
            continue;
        }
        const std::size_t cut = std::min(path.find('\\'), path.size());
        Entry child;
        if (!FindChild(bytes, entry, path.substr(0, cut), child)) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        entry = child;
        path.remove_prefix(cut);
    }
    if (!entry.text || entry.valueBytes == 0) {
        *buffer = bytes + entry.valueStart;
        *length = static_cast<UINT>(entry.valueBytes);
        return TRUE;
    }
    // A text in the ANSI code page, in the area behind the block at the same offset;
    // it has as many bytes as the UTF-16 text has.
    const std::size_t marker = Align4(blockSize);
    if (std::memcmp(bytes + marker, kAnsiAreaMarker, sizeof kAnsiAreaMarker) != 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* ansi = reinterpret_cast<char*>(bytes + marker + sizeof kAnsiAreaMarker + entry.valueStart);
    std::u16string wide(entry.valueLength, u'\0');
    std::memcpy(wide.data(), bytes + entry.valueStart, entry.valueBytes);
    if (wide.back() != u'\0') wide.back() = u'\0';
    const int written = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi, static_cast<int>(entry.valueBytes),
                                            nullptr, nullptr);
    if (written <= 0) return FALSE;
    *buffer = ansi;
    *length = static_cast<UINT>(written);
    return TRUE;
}
}
