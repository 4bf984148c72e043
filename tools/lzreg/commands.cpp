/*
 * Queries, sets, deletes and exports registry keys and values, given a key already split into a
 * root and a path. A registry call that fails ends its command through Fail, which prints the
 * reason and supplies the exit status; only Export passes over subkeys that vanish meanwhile.
 * Query and Export gather a key's values and subkeys before printing that key, so a read that
 * fails leaves no half-printed key. Add checks type and data before it touches the registry, so a
 * bad argument changes nothing.
 */
#include "tools/lzreg/commands.h"

#include <cstdio>
#include <vector>

#include "platform/base/error_names.h"
#include "platform/base/lasterror.h"
#include "tools/lzreg/key_reader.h"
#include "tools/lzreg/text.h"
#include "tools/lzreg/value_text.h"

namespace lzreg {

namespace {

std::string Reason(LONG status)
{
    switch (static_cast<DWORD>(status)) {
    case ERROR_FILE_NOT_FOUND: return "the key or value does not exist";
    case ERROR_ACCESS_DENIED: return "access is denied";
    case ERROR_INVALID_HANDLE: return "the key handle is not valid";
    case ERROR_INVALID_PARAMETER: return "an argument is not valid";
    case ERROR_BADDB: return "the registry hive cannot be read";
    case ERROR_KEY_DELETED: return "the key was deleted";
    case ERROR_OUTOFMEMORY: return "not enough memory";
    default: return "the registry call failed";
    }
}

std::string Name(const KeyArgument& key) { return Narrow(key.FullName()); }

// The default value of a key has an empty name, which would print as a blank.
std::string ValueLabel(const std::u16string& name) { return name.empty() ? "(Default)" : Narrow(name); }

void PrintValue(const ValueEntry& value)
{
    std::printf("    %s    %s    %s\n", ValueLabel(value.name).c_str(), TypeName(value.type).c_str(),
                DisplayData(value.type, value.data).c_str());
}

} // namespace

int Fail(const std::string& what, LONG status)
{
    std::fprintf(stderr, "lzreg: error: %s: %s: %s\n", what.c_str(), Reason(status).c_str(),
                 lz::ErrorNameAndNumber(static_cast<DWORD>(status)).c_str());
    return 1;
}

int Query(const KeyArgument& key, const std::optional<std::u16string>& valueName)
{
    KeyHandle handle;
    if (LONG status = RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_READ, handle.put()))
        return Fail("cannot open " + Name(key), status);
    if (valueName) {
        ValueEntry value{*valueName, 0, {}};
        DWORD size = 0;
        LONG status;
        // Measure and read until the value holds still.
        while ((status = RegQueryValueExW(handle.get(), valueName->c_str(), nullptr, &value.type, nullptr, &size)) ==
               ERROR_SUCCESS) {
            // The value can grow between the two calls. Measured at 8 bytes and then grown to 20,
            // the read gives ERROR_MORE_DATA and the loop measures again; any other status ends
            // it.
            value.data.resize(size);
            status = RegQueryValueExW(handle.get(), valueName->c_str(), nullptr, &value.type, value.data.data(), &size);
            if (status != static_cast<LONG>(ERROR_MORE_DATA)) break;
        }
        if (status != ERROR_SUCCESS) return Fail("cannot read " + ValueLabel(*valueName) + " of " + Name(key), status);
        // The second call set size to the bytes really read. A value that shrank from 20 to 8
        // would otherwise keep 12 stray bytes at its end.
        value.data.resize(size);
        std::printf("%s\n", Name(key).c_str());
        PrintValue(value);
        return 0;
    }
    std::vector<ValueEntry> values;
    std::vector<std::u16string> subkeys;
    if (LONG status = ReadValues(handle.get(), values)) return Fail("cannot read the values of " + Name(key), status);
    if (LONG status = ReadSubkeys(handle.get(), subkeys)) return Fail("cannot read the subkeys of " + Name(key), status);
    std::printf("%s\n", Name(key).c_str());
    for (const auto& value : values) PrintValue(value);
    if (!subkeys.empty()) std::printf("\n");
    for (const auto& subkey : subkeys) std::printf("%s\\%s\n", Name(key).c_str(), Narrow(subkey).c_str());
    return 0;
}

int Add(const KeyArgument& key, const ValueArgument& value)
{
    DWORD type = REG_SZ;
    if (value.type) {
        const auto parsed = ParseType(*value.type);
        if (!parsed) {
            std::fprintf(stderr, "lzreg: error: unknown value type %s\n", value.type->c_str());
            return 1;
        }
        type = *parsed;
    }
    std::vector<BYTE> data;
    // Any one part is enough to write a value. Data alone goes to the default value as REG_SZ;
    // with none of the three only the key is created.
    const bool setsValue = value.name || value.type || value.data;
    if (setsValue) {
        std::string reason;
        const auto parsed = ParseData(type, value.data.value_or(""), reason);
        if (!parsed) {
            std::fprintf(stderr, "lzreg: error: %s\n", reason.c_str());
            return 1;
        }
        data = *parsed;
    }
    KeyHandle handle;
    // An existing key is opened and keeps its contents, so the same call serves for new and old
    // keys.
    if (LONG status = RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                      nullptr, handle.put(), nullptr))
        return Fail("cannot create " + Name(key), status);
    if (setsValue) {
        const std::u16string name = value.name.value_or(u"");
        if (LONG status = RegSetValueExW(handle.get(), name.c_str(), 0, type, data.data(),
                                         static_cast<DWORD>(data.size())))
            return Fail("cannot set " + ValueLabel(name) + " of " + Name(key), status);
    }
    std::printf("The operation completed successfully.\n");
    return 0;
}

int Delete(const KeyArgument& key, const std::optional<std::u16string>& valueName)
{
    if (valueName) {
        KeyHandle handle;
        if (LONG status = RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_ALL_ACCESS, handle.put()))
            return Fail("cannot open " + Name(key), status);
        if (LONG status = RegDeleteValueW(handle.get(), valueName->c_str()))
            return Fail("cannot delete " + ValueLabel(*valueName) + " of " + Name(key), status);
    } else {
        // An empty path stands for the root itself, so it has to be stopped before RegDeleteTreeW,
        // which removes a key with everything below it.
        if (key.path.empty()) {
            std::fprintf(stderr, "lzreg: error: a root key cannot be deleted\n");
            return 1;
        }
        if (LONG status = RegDeleteTreeW(key.root, key.path.c_str())) return Fail("cannot delete " + Name(key), status);
    }
    std::printf("The operation completed successfully.\n");
    return 0;
}

int Export(const KeyArgument& key)
{
    // Depth first without recursion, so that no depth of tree can exhaust the stack.
    std::vector<std::u16string> pending{key.path};
    // Marks the key that was asked for. If that one is missing it is an error, while a subkey may
    // vanish after its parent was read.
    bool first = true;
    while (!pending.empty()) {
        const std::u16string path = std::move(pending.back());
        pending.pop_back();
        const KeyArgument current{key.root, key.rootName, path};
        KeyHandle handle;
        std::vector<ValueEntry> values;
        std::vector<std::u16string> subkeys;
        LONG status = RegOpenKeyExW(key.root, path.c_str(), 0, KEY_READ, handle.put());
        if (status == ERROR_SUCCESS) status = ReadValues(handle.get(), values);
        if (status == ERROR_SUCCESS) status = ReadSubkeys(handle.get(), subkeys);
        // A subkey deleted by someone else while we export is simply no longer there.
        if (!first && (status == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ||
                       status == static_cast<LONG>(ERROR_KEY_DELETED)))
            continue;
        // Keys already printed stay on standard output, so the exit status is what shows that the
        // export is incomplete.
        if (status != ERROR_SUCCESS) return Fail("cannot export " + Name(current), status);
        std::printf("%s[%s]\n", first ? "" : "\n", Name(current).c_str());
        first = false;
        for (const auto& value : values) std::printf("%s\n", ExportLine(value.name, value.type, value.data).c_str());
        // Pushed in reverse because the last one is taken first: for A and B, B is pushed before
        // A, so A and all below it come out before B. Under a root the path is empty and no
        // backslash is put in front.
        for (auto child = subkeys.rbegin(); child != subkeys.rend(); ++child)
            pending.push_back(path.empty() ? *child : path + u"\\" + *child);
    }
    return 0;
}

} // namespace lzreg
