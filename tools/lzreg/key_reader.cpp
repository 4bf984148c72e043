/*
 * Enumerates an open key by index into a vector the caller owns. Both readers work alike: ask the
 * key for its largest sizes, allocate buffers to fit, fetch one entry, and measure again if that
 * entry has outgrown them. They return ERROR_SUCCESS once the index runs past the last entry,
 * otherwise the first other failing status, with the entries read so far left in the vector.
 */
#include "tools/lzreg/key_reader.h"

#include "platform/base/lasterror.h"

namespace lzreg {

LONG ReadValues(HKEY key, std::vector<ValueEntry>& values)
{
    values.clear();
    DWORD nameLength = 0, dataLength = 0;
    bool measure = true;
    for (DWORD index = 0;;) {
        if (measure) {
            if (LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               &nameLength, &dataLength, nullptr, nullptr))
                return status;
            measure = false;
        }
        // The reported length leaves out the terminating zero, but RegEnumValueW counts it in the
        // buffer size: a longest name of 5 needs 6 units.
        std::u16string name(nameLength + 1, u'\0');
        ValueEntry entry;
        entry.data.resize(dataLength);
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = dataLength;
        const LONG status = RegEnumValueW(key, index, name.data(), &nameSize, nullptr, &entry.type,
                                          entry.data.data(), &dataSize);
        if (status == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return ERROR_SUCCESS;
        // Another writer made a value larger meanwhile: measure again.
        if (status == static_cast<LONG>(ERROR_MORE_DATA)) {
            // The index stays put, so the same value is fetched again with larger buffers and none
            // is skipped.
            measure = true;
            continue;
        }
        if (status != ERROR_SUCCESS) return status;
        // The call has replaced both sizes with the actual ones, so the spare room is cut off
        // here.
        name.resize(nameSize);
        entry.name = std::move(name);
        entry.data.resize(dataSize);
        values.push_back(std::move(entry));
        ++index;
    }
}

LONG ReadSubkeys(HKEY key, std::vector<std::u16string>& names)
{
    names.clear();
    DWORD longest = 0;
    bool measure = true;
    for (DWORD index = 0;;) {
        if (measure) {
            if (LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr))
                return status;
            measure = false;
        }
        // One unit more than the longest subkey name, for the terminating zero.
        std::u16string name(longest + 1, u'\0');
        DWORD size = static_cast<DWORD>(name.size());
        const LONG status = RegEnumKeyExW(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
        if (status == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return ERROR_SUCCESS;
        if (status == static_cast<LONG>(ERROR_MORE_DATA)) {
            measure = true;
            continue;
        }
        if (status != ERROR_SUCCESS) return status;
        name.resize(size);
        names.push_back(std::move(name));
        ++index;
    }
}

} // namespace lzreg
