#include "error_records.h"

#include "platform/com/activation.h"
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/base/lasterror.h"
#include "platform/registry/registry.h"
#include "runtime/LumenaZem.h"

#include <gtest/gtest.h>

namespace lz::test {
namespace {

void RegisterProgId(REFCLSID clsid, const std::u16string& progId)
{
    const std::u16string keyName = u"CLSID\\" + GuidToString(clsid) + u"\\ProgID";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progId.c_str()),
                             static_cast<DWORD>((progId.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

} // namespace

void RegisterReportingClasses()
{
    RegisterProgId(CLSID_Certificate, kCertificateSource);
    RegisterProgId(CLSID_OrvakZemExt, kControlSource);
    RegisterProgId(CLSID_CertEnroll, kEnrollSource);
}

std::optional<Record> TakeRecord()
{
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.out()) != S_OK || !info) return std::nullopt;
    Bstr description, source;
    static_cast<void>(info->GetDescription(description.out()));
    static_cast<void>(info->GetSource(source.out()));
    return Record{std::u16string(description.view()), std::u16string(source.view())};
}

} // namespace lz::test
