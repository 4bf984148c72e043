// Removing the certificate from its store. Only the certificate goes; the key
// container it links to stays.
#include "src/control/certificate.h"

#include "platform/crypt/provider/token/token.h"
#include "src/consent/prompt_catalogue.h"
#include "src/foundation/error_report.h"
#include "src/foundation/module_member_guard.h"
#include "src/lifecycle/pkcs12_file.h"
#include "src/runtime/process_flags.h"

namespace lz {
namespace {

// A token's certificate is not deleted from its store, where it would show again at
// the next open: the record says where it lives and what takes it off.
HRESULT DeleteFailed()
{
    const HRESULT hr = ResultFromLastError();
    if (hr == static_cast<HRESULT>(SCARD_E_UNSUPPORTED_FEATURE))
        return ReportError(CLSID_Certificate, "the certificate is on a token: remove it with the token's own tools", hr);
    return ReportError(CLSID_Certificate, "delete cert err", hr);
}

} // namespace

HRESULT Certificate::Remove() noexcept
{
    if (!Context()) return E_POINTER;
    return GuardMember([&] {
        if (StoreReadOnly) return RefuseReadOnlyStore();
        if (Asks(GuardedMember::Remove, Question::BeforeActing)) {
            const std::u16string subject = SubjectText();
            if (const HRESULT hr = Confirm(GuardedPrompt::Remove, {subject, {}}); FAILED(hr)) return hr;
        }
        // The object keeps its own reference: its properties still read the certificate.
        if (!DeleteCertificate(Context())) return DeleteFailed();
        return S_OK;
    });
}

HRESULT Certificate::RemoveEx(VARIANT_BOOL bFlag) noexcept
{
    if (!Context()) return E_POINTER;
    return GuardMember([&] {
        if (Asks(GuardedMember::RemoveEx, Question::BeforeActing, {.flag = bFlag != 0})) {
            const std::u16string subject = SubjectText();
            if (const HRESULT hr = Confirm(GuardedPrompt::RemoveEx, {subject, {}}); FAILED(hr)) return hr;
        }
        if (!DeleteCertificate(Context())) return DeleteFailed();
        context_.reset();
        return S_OK;
    });
}

} // namespace lz
