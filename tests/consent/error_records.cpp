/*
 * Writes the ProgID entry of each reporting class into the tests' class registrations, and turns
 * the thread's pending COM error object into two plain strings that a test can compare.
 */
#include "error_records.h"

#include "platform/com/activation.h"
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/base/lasterror.h"
#include "platform/registry/registry.h"
#include "runtime/LumenaZem.h"
#include "tests/support/classes_text.h"

#include <gtest/gtest.h>

namespace lz::test {
namespace {

void RegisterProgId(REFCLSID clsid, const std::u16string& progId)
{
    SetClassesText(u"CLSID\\" + GuidToString(clsid) + u"\\ProgID", progId);
}

} // namespace

void RegisterReportingClasses()
{
    RegisterProgId(CLSID_Certificate, kCertificateSource);
    RegisterProgId(CLSID_OrvakZemExt, kControlSource);
    RegisterProgId(CLSID_CertEnroll, kEnrollSource);
    RegisterProgId(CLSID_Certificates, kCollectionSource);
}

std::optional<Record> TakeRecord()
{
    ComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it. With none pending it
    // returns S_FALSE, which is a success code, so the check is against S_OK itself.
    if (GetErrorInfo(0, info.out()) != S_OK || !info) return std::nullopt;
    Bstr description, source;
    static_cast<void>(info->GetDescription(description.out()));
    static_cast<void>(info->GetSource(source.out()));
    return Record{std::u16string(description.view()), std::u16string(source.view())};
}

} // namespace lz::test
