// Importing and checking PKCS#12 files: the certificates that carry a key go to
// the personal store, their keys into new key containers.
#include "src/control/control.h"

#include "platform/crypt/crypt.h"
#include "src/consent/file_picker.h"
#include "src/consent/page_paths.h"
#include "src/consent/prompt_catalogue.h"
#include "src/control/certificate.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/error_report.h"
#include "src/foundation/file.h"
#include "src/foundation/module_member_guard.h"
#include "src/lifecycle/pkcs12_file.h"
#include "src/runtime/process_flags.h"

#include <string>
#include <vector>

namespace lz {
namespace {

// The bit of OPTION that asks for keys that may not be exported.
constexpr LONG kNotExportable = 2;

// Whether the current user's personal store opens for writing; the platform error
// of the failed open when not.
DWORD ProbePersonalStore()
{
    CertStorePtr probe(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"));
    return probe ? ERROR_SUCCESS : GetLastError();
}

// The file to read: the passed name, or the one chosen in the open dialog. A
// failure result when there is none. A name a page may have passed is made
// absolute and normal (or refused) first, as it is shown and opened.
[[nodiscard]] HRESULT ImportFileName(GuardedMember member, BSTR fileName, std::u16string& name, bool& chosen)
{
    name.assign(ScriptText(fileName).view());
    chosen = name.empty();
    if (!chosen) {
        if (!ChecksPagePaths(member)) return S_OK;
        std::string path = NarrowAnsiText(name);
        if (const HRESULT hr = NormalisePagePath(CLSID_OrvakZemExt, path); FAILED(hr)) return hr;
        name.assign(WidenAnsi(path.c_str()).view());
        return S_OK;
    }
    const PickedFile picked = PickFile(FileProfile::ImportOpen);
    switch (picked.outcome) {
    case PickedFile::Outcome::Chosen:
        name = picked.widePath;
        return S_OK;
    case PickedFile::Outcome::Cancelled:
        return ReportUserCanceled(CLSID_OrvakZemExt);
    case PickedFile::Outcome::Failed:
        break;
    }
    return ReportError(CLSID_OrvakZemExt, "OS return error", ResultFromPlatformError(picked.error));
}

// The import once the arguments are read: the file (passed, or chosen in the open
// dialog), the prompt when the member asks and the name is not the confirmed import file,
// then the key-bearing certificates into the personal store; cert is the last.
[[nodiscard]] HRESULT ImportPfxFile(Control& control, Bstr& confirmedImportFile, BSTR fileName, BSTR password,
                                    LONG option, GuardedMember member, bool flag, ICertificate** cert)
{
    std::u16string name;
    bool chosen = false;
    if (const HRESULT hr = ImportFileName(member, fileName, name, chosen); FAILED(hr)) return hr;
    if (Asks(member, Question::BeforeActing, {.flag = flag, .namePassed = !chosen}) &&
        !(confirmedImportFile.get() && confirmedImportFile.view() == name)) {
        if (const HRESULT hr = Confirm(GuardedPrompt::ImportPKCS12, {{}, name}); FAILED(hr)) return hr;
        confirmedImportFile = Bstr(name);
    }
    const ByteBuffer bytes = ReadWholeFile(NarrowAnsiText(name));
    const DWORD flags = (option & kNotExportable) ? 0 : CRYPT_EXPORTABLE;
    const CertStorePtr pfx = OpenPfx(bytes, password, flags);
    if (!pfx) return PfxOpenFailure();

    StoreHolder* personal = nullptr;
    if (const HRESULT hr = control.MyStore(personal); FAILED(hr)) {
        DeleteUnkeptKeys(pfx.get(), {});
        return hr;
    }
    ComPtr<Certificate> last;
    if (const HRESULT hr = StoreKeyBearingCertificates(pfx.get(), *personal, last); FAILED(hr)) return hr;
    if (last) *cert = static_cast<ICertificate*>(last.detach());
    return S_OK;
}

} // namespace

HRESULT Control::ImportPKCS12(VARIANT fileName, VARIANT password, VARIANT opt, ICertificate** cert) noexcept
{
    if (!cert) return E_POINTER;
    *cert = nullptr;
    return GuardMember([&] {
        if (const DWORD error = ProbePersonalStore()) {
            StoreReadOnly = true;
            return RefuseUnwritablePersonalStore(error);
        }
        StoreReadOnly = false;
        // Variants by reference (as some script languages pass variables) are refused.
        if (fileName.vt != VT_BSTR || password.vt != VT_BSTR || opt.vt != VT_I4) return E_INVALIDARG;
        return ImportPfxFile(*this, confirmedImportFile_, fileName.bstrVal, password.bstrVal, opt.lVal,
                             GuardedMember::ImportPKCS12, false, cert);
    });
}

HRESULT Control::ImportPKCS12Ex(BSTR fileName, BSTR password, VARIANT opt, VARIANT_BOOL bFlag,
                                ICertificate** cert) noexcept
{
    if (!cert) return E_POINTER;
    *cert = nullptr;
    return GuardMember([&] {
        if (const DWORD error = ProbePersonalStore()) return ResultFromPlatformError(error);
        if (opt.vt != VT_I4) return E_INVALIDARG;
        return ImportPfxFile(*this, confirmedImportFile_, fileName, password, opt.lVal,
                             GuardedMember::ImportPKCS12Ex, bFlag != 0, cert);
    });
}

HRESULT Control::CheckPKCS12(BSTR pkcs12FileName, BSTR password, VARIANT_BOOL* bRet) noexcept
{
    if (!bRet) return E_POINTER;
    *bRet = 0;
    return GuardMember([&] {
        std::u16string name;
        bool chosen = false;
        if (const HRESULT hr = ImportFileName(GuardedMember::CheckPKCS12, pkcs12FileName, name, chosen); FAILED(hr))
            return hr;
        if (Asks(GuardedMember::CheckPKCS12, Question::BeforeActing, {.namePassed = !chosen})) {
            if (const HRESULT hr = Confirm(GuardedPrompt::CheckPKCS12, {{}, name}); FAILED(hr)) return hr;
        }
        const ByteBuffer bytes = ReadWholeFile(NarrowAnsiText(name));
        // The password question only: no key container is made, so a file with keys
        // the provider cannot keep (EC of other curves, DSA) still answers it.
        if (!CheckPfxPassword(bytes, password)) {
            if (GetLastError() == ERROR_INVALID_PASSWORD) return S_OK;
            return ResultFromPlatformError(GetLastError());
        }
        *bRet = 1;
        return S_OK;
    });
}

} // namespace lz
