// Backing up the certificate with its private key to a PKCS#12 file, then, as the
// caller chose, making the key non-exportable or deleting the certificate.
#include "src/control/certificate.h"

#include "platform/crypt/crypt.h"
#include "platform/ui/requesting_site.h"
#include "src/consent/file_picker.h"
#include "src/consent/page_paths.h"
#include "src/consent/prompt_catalogue.h"
#include "src/control/store_holder.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/error_report.h"
#include "src/foundation/file.h"
#include "src/foundation/module_member_guard.h"
#include "src/lifecycle/pkcs12_file.h"
#include "src/runtime/process_flags.h"

#include <vector>

namespace lz {
namespace {

// The two members differ only here.
struct ExportCaller {
    bool ex;   // ExportPKCS12Ex
    bool flag; // its bFlag; true for ExportPKCS12
};

// EXPORT_DISABLE: the file's contents come back with a non-exportable key, and the
// personal store's copy of every key-bearing certificate is replaced by the new one.
[[nodiscard]] HRESULT ReimportWithoutExport(const ByteBuffer& pfx, BSTR password)
{
    CRYPT_DATA_BLOB blob{pfx.size(), const_cast<BYTE*>(pfx.data())};
    // Flags of 0 leave out CRYPT_EXPORTABLE, which is what makes the new key non-exportable.
    CertStorePtr imported(PFXImportCertStore(&blob, password, 0));
    if (!imported) return PfxOpenFailure();
    std::unique_ptr<StoreHolder> personal;
    if (const HRESULT hr = StoreHolder::OpenSystemStore("MY", 0, 0, personal); FAILED(hr)) {
        // The import has already created key containers; with no store to take the certificates
        // they are deleted again, and the empty list keeps none.
        DeleteUnkeptKeys(imported.get(), {});
        return hr;
    }
    ComPtr<Certificate> last;
    return StoreKeyBearingCertificates(imported.get(), *personal, last);
}

[[nodiscard]] HRESULT ExportBackup(const Certificate& self, BSTR password, PKCS12_OPTION opt, BSTR fileName,
                                   BSTR* outFileName, ExportCaller caller)
{
    if (opt != EXPORT_CHAIN && opt != EXPORT_DISABLE && opt != EXPORT_DELETE) return E_BAD_OPTION;
    if (!outFileName || !self.Context()) return E_POINTER;
    *outFileName = nullptr;
    auto onWriteFailure = [](HRESULT result) { return ReportError(CLSID_Certificate, "write file err", result); };
    return GuardMember(
        [&]() -> HRESULT {
            if (!caller.ex && StoreReadOnly) return RefuseReadOnlyStore();
            const GuardedMember member = caller.ex ? GuardedMember::ExportPKCS12Ex : GuardedMember::ExportPKCS12;
            std::string name = NarrowAnsiText(fileName);
            const MemberCall call{.flag = caller.flag, .namePassed = !name.empty()};
            // The answer is kept for the deletion prompt after the file is written.
            const bool askBeforeDeleting = Asks(member, Question::DeleteAfterExport, call);
            // A page's name is shown and written absolute and normal; a relative one
            // from a web site is refused before anything is asked.
            if (call.namePassed && ChecksPagePaths(member)) {
                if (const HRESULT hr = NormalisePagePath(CLSID_Certificate, name); FAILED(hr)) return hr;
            }
            if (!call.namePassed) {
                const PickedFile picked = PickFile(FileProfile::BackupSave);
                switch (picked.outcome) {
                case PickedFile::Outcome::Chosen:
                    name = picked.path;
                    break;
                case PickedFile::Outcome::Cancelled:
                    return ReportUserCanceled(CLSID_Certificate);
                case PickedFile::Outcome::Failed:
                    if (picked.shownTwice)
                        return ReportError(CLSID_Certificate, "OS return error", ResultFromPlatformError(picked.error));
                    return ResultFromPlatformError(picked.error);
                }
            }
            if (Asks(member, Question::BeforeActing, call)) {
                const std::u16string subject = self.SubjectText();
                const Bstr path = WidenAnsi(name.c_str());
                const GuardedPrompt prompt = caller.ex ? GuardedPrompt::ExportPKCS12Ex : GuardedPrompt::ExportPKCS12;
                if (const HRESULT hr =
                        Confirm(prompt, {.subject = subject, .path = path.view(), .replaced = PathExists(name)});
                    FAILED(hr))
                    return hr;
            }

            std::unique_ptr<StoreHolder> temporary;
            if (const HRESULT hr = StoreHolder::OpenMemoryStore(temporary); FAILED(hr)) return hr;
            ComPtr<Certificate> copy;
            if (FAILED(temporary->AddCertificate(self, copy))) return ResultFromLastError();
            copy.reset();
            ByteBuffer pfx;
            if (!ExportPfx(temporary->Store(), password, pfx)) return ResultFromLastError();
            // It holds the private key: for its owner alone.
            WriteWholeFile(pfx, name, FileReaders::Owner);
            *outFileName = WidenAnsi(name.c_str()).detach();
            if (!*outFileName) return E_OUTOFMEMORY;

            switch (opt) {
            case EXPORT_DISABLE:
                return ReimportWithoutExport(pfx, password);
            case EXPORT_DELETE: {
                // Unasked, ExportPKCS12 deletes and ExportPKCS12Ex keeps the certificate.
                bool remove = !caller.ex;
                if (askBeforeDeleting) {
                    const HRESULT hr = Confirm(GuardedPrompt::DeleteAfterExport, {});
                    if (FAILED(hr)) return hr;
                    remove = hr == S_OK;
                }
                if (remove && !DeleteCertificate(self.Context())) return ResultFromLastError();
                return S_OK;
            }
            default:
                return S_OK;
            }
        },
        onWriteFailure);
}

} // namespace

HRESULT Certificate::ExportPKCS12(BSTR password, PKCS12_OPTION opt, BSTR fileName, BSTR* outFileName) noexcept
{
    // The flag has no effect here: each test of it matters only when ex is true.
    return ExportBackup(*this, password, opt, fileName, outFileName, {false, true});
}

HRESULT Certificate::ExportPKCS12Ex(BSTR password, PKCS12_OPTION opt, BSTR fileName, VARIANT_BOOL bFlag,
                                    BSTR* outFileName) noexcept
{
    // A nonzero value counts as true, so 1 works as well as VARIANT_TRUE, which is -1.
    return ExportBackup(*this, password, opt, fileName, outFileName, {true, bFlag != 0});
}

} // namespace lz
