// Writing the class registrations a test needs under HKEY_CLASSES_ROOT.
#pragma once

#include "platform/base/bstr.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace lz::test {

// Sets the default value of HKEY_CLASSES_ROOT\path to text, creating the key.
inline void SetClassesText(const std::u16string& path, const std::u16string& text)
{
    RegistryKeyPtr key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS)
        << Utf16ToUtf8(path);
    EXPECT_EQ(RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
}

} // namespace lz::test
