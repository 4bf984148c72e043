/*
 * Checks the version-information calls against two fixture files, one with a version resource and
 * one with resources but no version. Information() runs the first two steps, asking for the size
 * and then filling a buffer of exactly that many bytes. The tests then look values up by path in
 * that buffer. The pointers they get back lead into the buffer, so the vector has to outlive them.
 * The last test covers the failures and the error code that each leaves behind.
 */
#include "platform/process/version.h"

#include "platform/base/lasterror.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> Information(const char* file)
{
    // Starts at a nonzero value, so the zero expected below proves that the call wrote to it.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeA(file, &handle);
    EXPECT_NE(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> information(size);
    EXPECT_TRUE(GetFileVersionInfoA(file, handle, size, information.data()));
    return information;
}

TEST(VersionInfo, FixedPartCarriesTheFileVersion)
{
    std::vector<BYTE> information = Information(LZ_VERSION_FIXTURE);
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(information.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    // Copied out because a pointer into a byte buffer need not be aligned for the structure.
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00030104u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00010002u);
}

TEST(VersionInfo, TranslationAndTextsByPath)
{
    std::vector<BYTE> information = Information(LZ_VERSION_FIXTURE);
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(information.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    WORD pair[2];
    std::memcpy(pair, value, sizeof pair);
    // Language and code page; 1200 is 0x04B0, so the pair written in hex is the 080404b0 of the
    // paths below.
    EXPECT_EQ(pair[0], 0x0804);
    EXPECT_EQ(pair[1], 1200);

    for (const char* path : {"\\StringFileInfo\\080404b0\\FileVersion", "\\stringfileinfo\\080404B0\\FILEVERSION"}) {
        ASSERT_TRUE(VerQueryValueA(information.data(), path, &value, &length)) << path;
        EXPECT_STREQ(static_cast<const char*>(value), "1.2.3.260");
        EXPECT_EQ(length, 10u); // with the terminator
    }

    // An absent translation, an unknown top name and a step below a value all fail alike. Clearing
    // the last error first keeps the code of an earlier round from passing for this one.
    for (const char* path : {"\\StringFileInfo\\04090000\\FileVersion", "\\Nothing", "\\VarFileInfo\\Translation\\x"}) {
        SetLastError(0);
        EXPECT_FALSE(VerQueryValueA(information.data(), path, &value, &length)) << path;
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND) << path;
    }
}

TEST(VersionInfo, FailuresCarryTheirLastError)
{
    struct Case {
        const char* file;
        DWORD error;
    };
    const std::string missing = std::string(LZ_VERSION_FIXTURE) + ".missing";
    const Case cases[] = {
        {missing.c_str(), ERROR_FILE_NOT_FOUND},
        {LZ_RESOURCE_FIXTURE, ERROR_RESOURCE_TYPE_NOT_FOUND}, // resources, but no version
    };
    for (const Case& c : cases) {
        SetLastError(0);
        DWORD handle = 7;
        EXPECT_EQ(GetFileVersionInfoSizeA(c.file, &handle), 0u) << c.file;
        EXPECT_EQ(GetLastError(), c.error) << c.file;
        std::vector<BYTE> buffer(64);
        EXPECT_FALSE(GetFileVersionInfoA(c.file, 0, static_cast<DWORD>(buffer.size()), buffer.data()));
    }

    // One byte less than the reported size must already be refused.
    const DWORD size = GetFileVersionInfoSizeA(LZ_VERSION_FIXTURE, nullptr);
    std::vector<BYTE> shorter(size - 1);
    SetLastError(0);
    EXPECT_FALSE(GetFileVersionInfoA(LZ_VERSION_FIXTURE, 0, size - 1, shorter.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

} // namespace
