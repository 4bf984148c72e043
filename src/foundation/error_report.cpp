/*
 * Builds a COM error record, makes it the calling thread's current one and hands back the code for
 * the member to return. The enrollment form formats its description and then goes through the
 * general one. Posting is best effort, so the returned code depends on the arguments alone.
 */
#include "src/foundation/error_report.h"

#include "platform/base/member_guard.h"
#include "platform/com/activation.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/result_codes.h"

#include <cstdio>
#include <memory>
#include <new>

namespace lz {
namespace {

struct TaskMemoryFree {
    void operator()(OLECHAR* text) const { CoTaskMemFree(text); }
};
using TaskMemoryText = std::unique_ptr<OLECHAR, TaskMemoryFree>;

constexpr OLECHAR kEmptyText[] = u"";

void PostRecord(REFCLSID reportingClass, REFIID recordInterface, const Bstr& description)
{
    ComPtr<ICreateErrorInfo> record;
    if (FAILED(CreateErrorInfo(record.out())) || !record) return;
    (void)record->SetGUID(recordInterface);
    OLECHAR* progId = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(reportingClass, &progId)) && progId) {
        // The ProgID comes in task memory; this owner frees it when the block ends, after
        // SetSource.
        TaskMemoryText owned(progId);
        (void)record->SetSource(owned.get());
    }
    (void)record->SetDescription(description.get() ? description.get() : const_cast<OLECHAR*>(kEmptyText));
    ComPtr<IErrorInfo> posted;
    if (FAILED(record.as(posted))) return;
    (void)SetErrorInfo(0, posted.get());
}

} // namespace

HRESULT ReportError(REFCLSID reportingClass, const char* text, HRESULT code) noexcept
{
    return ReportError(reportingClass, GUID_NULL, text, code);
}

HRESULT ReportError(REFCLSID reportingClass, REFIID recordInterface, const char* text, HRESULT code) noexcept
{
    if (!text) {
        text = "Unknown Error";
        // Absent text with S_OK yields E_UNKNOWN_ERROR, while S_OK with a text stays zero until
        // the return turns it into DISP_E_EXCEPTION.
        if (code == S_OK) code = E_UNKNOWN_ERROR;
    }
    // Without memory for the record the caller still gets its code.
    (void)GuardHresult([&] {
        // Widening can throw, so it runs inside the guard; an exception leaving this noexcept
        // function would terminate the process.
        PostRecord(reportingClass, recordInterface, WidenAnsi(text));
        return S_OK;
    });
    return code == S_OK ? DISP_E_EXCEPTION : code;
}

HRESULT ReportEnrollError(REFCLSID enrollClass, REFIID enrollInterface, HRESULT code, const char* text, int site,
                          DWORD platformError) noexcept
{
    char description[1024];
    // Site 7, text "x", code 0x80004005 and error 5 give 0007:x:0x80004005(00000005). The codes
    // come last, so an overlong text pushes them off the end.
    std::snprintf(description, sizeof description, "%04d:%s:0x%08x(%08x)", site, text ? text : "",
                  static_cast<unsigned>(code), static_cast<unsigned>(platformError));
    return ReportError(enrollClass, enrollInterface, description, code);
}

} // namespace lz
