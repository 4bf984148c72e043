// Removing the certificate from its store. Only the certificate goes; the key
// container it links to stays.
#include "src/control/certificate.h"

#include "src/consent/prompt_catalogue.h"
#include "src/foundation/error_report.h"
#include "src/foundation/module_member_guard.h"
#include "src/lifecycle/pkcs12_file.h"
#include "src/runtime/process_flags.h"

namespace lz {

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
        if (!DeleteCertificate(Context()))
            return ReportError(CLSID_Certificate, "delete cert err", ResultFromLastError());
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
        if (!DeleteCertificate(Context()))
            return ReportError(CLSID_Certificate, "delete cert err", ResultFromLastError());
        context_.reset();
        return S_OK;
    });
}

} // namespace lz
