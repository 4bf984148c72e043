/*
 * Carries out one script call through IDispatch and reports its outcome. MemberId turns a name
 * into the identifier that InvokeMember takes. InvokeMember reverses the arguments into a
 * DISPPARAMS, invokes, and on failure condenses the exception record into the caller's
 * CallFailure.
 */
#include "host/dispatch_call.h"

#include <algorithm>
#include <vector>

namespace lz::host {

static_assert(sizeof(Variant) == sizeof(VARIANT), "arguments are handed over as an array of VARIANT");

namespace {

// The exception fields an Invoke may fill, freed whatever happens.
struct ExceptionRecord {
    EXCEPINFO info{};
    ExceptionRecord() = default;
    ExceptionRecord(const ExceptionRecord&) = delete;
    ExceptionRecord& operator=(const ExceptionRecord&) = delete;
    ~ExceptionRecord()
    {
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
    }
};

// Facility of codes given as a plain number in the record's wCode.
constexpr std::uint32_t kCodeFromNumber = 0x800A0000;

} // namespace

HRESULT InvokeMember(IDispatch* object, DISPID member, WORD flags, std::span<Variant> arguments, Variant& result,
                     CallFailure& failure)
{
    failure = {};
    // The callee sees the arguments last one first.
    std::vector<Variant> reversed(arguments.size());
    // For f(1, 2, 3) the array becomes {3, 2, 1}. The values are moved, so the caller must not
    // rely on its arguments afterwards.
    std::move(arguments.rbegin(), arguments.rend(), reversed.begin());

    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = reversed.empty() ? nullptr : reversed.front().get();
    params.cArgs = static_cast<UINT>(reversed.size());
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }

    ExceptionRecord exception;
    UINT argumentError = 0;
    const HRESULT hr = object->Invoke(member, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, result.out(),
                                      &exception.info, &argumentError);
    if (SUCCEEDED(hr)) return hr;

    failure.code = hr;
    if (hr == DISP_E_EXCEPTION) {
        // A callee may postpone filling the record, so this must run before any field is read.
        if (exception.info.pfnDeferredFillIn) (void)exception.info.pfnDeferredFillIn(&exception.info);
        // A full scode wins over wCode, and with neither the code stays DISP_E_EXCEPTION. A wCode
        // of 9 gives 0x800A0009.
        if (exception.info.scode != 0)
            failure.code = exception.info.scode;
        else if (exception.info.wCode != 0)
            failure.code = MakeHresult(kCodeFromNumber | exception.info.wCode);
        if (exception.info.bstrDescription)
            failure.description.assign(exception.info.bstrDescription, SysStringLen(exception.info.bstrDescription));
    }
    return failure.code;
}

HRESULT MemberId(IDispatch* object, std::u16string_view name, DISPID& id)
{
    // GetIDsOfNames wants a writable, null-terminated string, and a view promises neither.
    std::u16string text(name);
    LPOLESTR names[] = {text.data()};
    id = DISPID_UNKNOWN;
    return object->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
}

} // namespace lz::host
