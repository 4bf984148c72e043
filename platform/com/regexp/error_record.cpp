/*
 * Fills a new error record through ICreateErrorInfo, then posts it through the same object's
 * IErrorInfo; no failing step replaces the caller's code.
 */
#include "platform/com/regexp/error_record.h"

#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/regexp/RegExp.h"

namespace lz::regexp {

HRESULT ReportFailure(HRESULT code, const char16_t* description)
{
    ComPtr<ICreateErrorInfo> record;
    if (FAILED(CreateErrorInfo(record.out())) || !record) return code;
    // The record keeps copies of the texts it is given.
    (void)record->SetGUID(IID_IRegExp);
    (void)record->SetSource(const_cast<OLECHAR*>(u"VBScript.RegExp"));
    (void)record->SetDescription(const_cast<OLECHAR*>(description));
    ComPtr<IErrorInfo> posted;
    // SetErrorInfo takes only the IErrorInfo side; if that query fails, the thread's previous
    // record stays current.
    if (SUCCEEDED(record.as(posted))) (void)SetErrorInfo(0, posted.get());
    return code;
}

} // namespace lz::regexp
