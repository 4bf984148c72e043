/*
 * Asks the user before guarded operations and turns the answer into an HRESULT. A constant table
 * holds, for each prompt, its owner, its text pieces and what a No or a box that failed to show
 * leads to. PromptText and PromptOwner read the row to build the box, and Confirm shows it and
 * applies the row's outcome. ConfirmSigning and ConfirmKeySigning use a separate confirmation that
 * needs no row. The remaining functions show a notice and, for the two store refusals, return the
 * error that goes with it.
 */
#include "src/consent/prompt_catalogue.h"

#include "platform/base/member_guard.h"
#include "platform/base/lasterror.h"
#include "platform/ui/messagebox.h"
#include "runtime/LumenaZem.h"
#include "src/consent/consent_prompt.h"
#include "src/consent/host_guard.h"
#include "src/consent/sign_confirmation.h"
#include "src/foundation/error_report.h"

#include <iterator>
#include <new>

namespace lz {
namespace {

enum class Owner { OwnerWindow, Foreground };

// What a No leads to.
enum class OnNo {
    UserCanceled, // record "User canceled" for the reporting class, 0x80000201
    Succeed,      // the call succeeds without the operation
};

// What a box that was not shown leads to.
enum class OnFailed {
    ChooseError, // record "choose err" with the last error
    LastError,   // the last error, no record
    Succeed,     // the call succeeds without the operation
};

// The value that stands between the row's second and last piece.
enum class Second { None, Path, Thumbprint };

struct PromptRow {
    GuardedPrompt prompt;
    Owner owner;
    // The text is before + subject + between + second value + after, with only
    // the values the row names.
    bool namesSubject;
    Second second;
    std::u16string_view before;
    std::u16string_view between;
    std::u16string_view after;
    const CLSID* reportingClass;
    OnNo onNo;
    OnFailed onFailed;
};

// The Ex rows leave out the words that name the current website as the one asking. A row without a
// subject keeps between empty, so before runs straight into the second value.
constexpr PromptRow kCatalogue[] = {
    {GuardedPrompt::Remove, Owner::OwnerWindow, true, Second::None, u"当前网站正在试图删除主题为“", u"”的证书。是否继续？", u"",
     &CLSID_Certificate, OnNo::UserCanceled, OnFailed::ChooseError},
    {GuardedPrompt::RemoveEx, Owner::OwnerWindow, true, Second::None, u"正在试图删除主题为“", u"”的证书。是否继续？", u"",
     &CLSID_Certificate, OnNo::UserCanceled, OnFailed::ChooseError},
    {GuardedPrompt::ExportPKCS12, Owner::OwnerWindow, true, Second::Path, u"当前网站正在试图将主题为“", u"”的数字证书备份到文件：",
     u"。是否继续？", &CLSID_Certificate, OnNo::UserCanceled, OnFailed::LastError},
    {GuardedPrompt::ExportPKCS12Ex, Owner::OwnerWindow, true, Second::Path, u"正在试图将主题为“", u"”的数字证书备份到文件：",
     u"。是否继续？", &CLSID_Certificate, OnNo::UserCanceled, OnFailed::LastError},
    {GuardedPrompt::DeleteAfterExport, Owner::OwnerWindow, false, Second::None, u"证书已成功备份，将要删除证书，是否继续？", u"", u"",
     &CLSID_Certificate, OnNo::Succeed, OnFailed::Succeed},
    {GuardedPrompt::ImportPKCS12, Owner::Foreground, false, Second::Path, u"当前网站正在试图将证书备份文件", u"",
     u"导入到当前计算机。是否继续？", &CLSID_OrvakZemExt, OnNo::UserCanceled, OnFailed::LastError},
    {GuardedPrompt::SignFile, Owner::Foreground, false, Second::Path, u"当前网站正在试图使用你的数字证书对文件“", u"",
     u"”进行数字签名。是否继续？", &CLSID_Certificate, OnNo::Succeed, OnFailed::LastError},
    {GuardedPrompt::InstallRoot, Owner::OwnerWindow, true, Second::Thumbprint, u"当前网站正在试图将主题为“",
     u"”、SHA-1指纹为", u"的证书安装为受信任的根证书颁发机构，此后本机将信任它签发的所有证书。是否继续？",
     &CLSID_CertEnroll, OnNo::UserCanceled, OnFailed::LastError},
};

// Evaluated at compile time: each row must sit at its enumerator's index and the count must reach
// InstallRoot. A prompt added after InstallRoot needs the last line changed to name it.
constexpr bool RowsInOrder()
{
    for (std::size_t i = 0; i < std::size(kCatalogue); ++i) {
        if (static_cast<std::size_t>(kCatalogue[i].prompt) != i) return false;
    }
    return std::size(kCatalogue) == static_cast<std::size_t>(GuardedPrompt::InstallRoot) + 1;
}
static_assert(RowsInOrder(), "one row per prompt, in the order of GuardedPrompt");

const PromptRow& RowOf(GuardedPrompt prompt) { return kCatalogue[static_cast<std::size_t>(prompt)]; }

} // namespace

std::u16string PromptText(GuardedPrompt prompt, const PromptInserts& inserts)
{
    const PromptRow& row = RowOf(prompt);
    // Inserts that the row does not name are ignored, so a caller may fill in more than needed.
    const std::u16string_view subject = row.namesSubject ? inserts.subject : std::u16string_view();
    const std::u16string_view second = row.second == Second::Path         ? inserts.path
                                       : row.second == Second::Thumbprint ? inserts.thumbprint
                                                                          : std::u16string_view();
    std::u16string text;
    text.reserve(row.before.size() + subject.size() + row.between.size() + second.size() + row.after.size());
    // For ExportPKCS12 with subject A and path B this gives 当前网站正在试图将主题为“A”的数字证书备份到文件：B。是否继续？
    text.append(row.before).append(subject).append(row.between).append(second).append(row.after);
    return text;
}

HWND PromptOwner(GuardedPrompt prompt)
{
    return RowOf(prompt).owner == Owner::OwnerWindow ? OwnerWindow() : GetForegroundWindow();
}

// S_OK means go ahead. S_FALSE means the call succeeds without the operation, so a caller has to
// compare with S_OK; SUCCEEDED alone would take such a No for consent.
HRESULT Confirm(GuardedPrompt prompt, const PromptInserts& inserts) noexcept
{
    const PromptRow& row = RowOf(prompt);
    ConsentAnswer answer = ConsentAnswer::Failed;
    // Building the text allocates and this function is noexcept, so the work is wrapped, and a
    // failing result is returned without consulting the row.
    if (const HRESULT hr = GuardHresult([&] {
            answer = ConsentPrompt(PromptOwner(prompt), PromptText(prompt, inserts));
            return S_OK;
        });
        FAILED(hr))
        return hr;
    // Taken before anything else can change it.
    const DWORD lastError = GetLastError();

    switch (answer) {
    case ConsentAnswer::Yes: return S_OK;
    case ConsentAnswer::No:
        return row.onNo == OnNo::Succeed ? S_FALSE : ReportUserCanceled(*row.reportingClass);
    case ConsentAnswer::Failed: break;
    }
    switch (row.onFailed) {
    case OnFailed::ChooseError:
        return ReportError(*row.reportingClass, "choose err", ResultFromPlatformError(lastError));
    case OnFailed::LastError: return ResultFromPlatformError(lastError);
    case OnFailed::Succeed: return S_FALSE;
    }
    return ResultFromPlatformError(lastError);
}

namespace {

HRESULT ConfirmSigningFor(REFCLSID reportingClass, LONG languageFlag, std::optional<std::u16string_view> text) noexcept
{
    // Starts as false, and a result other than Accepted ends as a user cancel with a record for
    // the given class.
    bool accepted = false;
    if (const HRESULT hr = GuardHresult([&] {
            accepted = SignConfirmation(languageFlag, text) == SignConfirmationResult::Accepted;
            return S_OK;
        });
        FAILED(hr))
        return hr;
    return accepted ? S_OK : ReportUserCanceled(reportingClass);
}

} // namespace

HRESULT ConfirmSigning(LONG languageFlag, std::optional<std::u16string_view> text) noexcept
{
    return ConfirmSigningFor(CLSID_Certificate, languageFlag, text);
}

// Differs from ConfirmSigning only in the class under which a cancel is recorded.
HRESULT ConfirmKeySigning(LONG languageFlag, std::optional<std::u16string_view> text) noexcept
{
    return ConfirmSigningFor(CLSID_OrvakZemExt, languageFlag, text);
}

HRESULT RefuseReadOnlyStore() noexcept
{
    // The notice comes first, so the error is reported once the user has closed the box.
    AccessDeniedNotice();
    return ReportError(CLSID_Certificate, "ERROR_ACCESS_DENIED", ResultFromPlatformError(ERROR_ACCESS_DENIED));
}

// The error is passed in by value, so showing the notice cannot replace it; unlike
// RefuseReadOnlyStore, this leaves no record.
HRESULT RefuseUnwritablePersonalStore(DWORD openError) noexcept
{
    AccessDeniedNotice();
    return ResultFromPlatformError(openError);
}

void StoreOpenFailedNotice()
{
    static_cast<void>(MessageBoxW(nullptr, u"打开证书库失败", nullptr, MB_OK));
}

} // namespace lz
