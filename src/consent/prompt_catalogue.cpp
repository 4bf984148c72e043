#include "src/consent/prompt_catalogue.h"

#include "platform/base/lasterror.h"
#include "platform/base/member_guard.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/requesting_site.h"
#include "runtime/LumenaZem.h"
#include "src/consent/consent_prompt.h"
#include "src/consent/host_guard.h"
#include "src/consent/page_paths.h"
#include "src/consent/sign_confirmation.h"
#include "src/foundation/error_report.h"

#include <iterator>
#include <new>
#include <optional>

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

struct PromptRow {
    GuardedPrompt prompt;
    Owner owner;
    // Fixed text with the values the row names in braces: {subject}, {issuer},
    // {path}, {destination}, {thumbprint}; {replaced} says that the file exists.
    std::u16string_view text;
    const CLSID* reportingClass;
    OnNo onNo;
    OnFailed onFailed;
};

constexpr PromptRow kCatalogue[] = {
    {GuardedPrompt::Remove, Owner::OwnerWindow, u"当前网站正在试图删除主题为“{subject}”的证书。是否继续？",
     &CLSID_Certificate, OnNo::UserCanceled, OnFailed::ChooseError},
    {GuardedPrompt::RemoveEx, Owner::OwnerWindow, u"正在试图删除主题为“{subject}”的证书。是否继续？",
     &CLSID_Certificate, OnNo::UserCanceled, OnFailed::ChooseError},
    {GuardedPrompt::ExportPKCS12, Owner::OwnerWindow,
     u"当前网站正在试图将主题为“{subject}”的数字证书备份到文件：{path}{replaced}。是否继续？", &CLSID_Certificate,
     OnNo::UserCanceled, OnFailed::LastError},
    {GuardedPrompt::ExportPKCS12Ex, Owner::OwnerWindow,
     u"正在试图将主题为“{subject}”的数字证书备份到文件：{path}{replaced}。是否继续？", &CLSID_Certificate,
     OnNo::UserCanceled, OnFailed::LastError},
    {GuardedPrompt::DeleteAfterExport, Owner::OwnerWindow, u"证书已成功备份，将要删除证书，是否继续？",
     &CLSID_Certificate, OnNo::Succeed, OnFailed::Succeed},
    {GuardedPrompt::ImportPKCS12, Owner::Foreground,
     u"当前网站正在试图将证书备份文件{path}导入到当前计算机。是否继续？", &CLSID_OrvakZemExt, OnNo::UserCanceled,
     OnFailed::LastError},
    {GuardedPrompt::SignFile, Owner::Foreground,
     u"当前网站正在试图使用你的数字证书对文件“{path}”进行数字签名。是否继续？", &CLSID_Certificate, OnNo::Succeed,
     OnFailed::LastError},
    {GuardedPrompt::InstallRoot, Owner::OwnerWindow,
     u"当前网站正在试图将主题为“{subject}”、SHA-1指纹为{thumbprint}"
     u"的证书安装为受信任的根证书颁发机构，此后本机将信任它签发的所有证书。是否继续？",
     &CLSID_CertEnroll, OnNo::UserCanceled, OnFailed::LastError},
    {GuardedPrompt::SignFileEx, Owner::Foreground,
     u"当前网站正在试图使用你的数字证书对文件“{path}”进行数字签名，并将签名写入文件“{destination}”{replaced}"
     u"。是否继续？",
     &CLSID_Certificate, OnNo::Succeed, OnFailed::LastError},
    {GuardedPrompt::EncryptFile, Owner::Foreground,
     u"当前网站正在试图读取文件“{path}”，将其加密后写入文件“{destination}”{replaced}。是否继续？", &CLSID_Certificates,
     OnNo::UserCanceled, OnFailed::LastError},
    {GuardedPrompt::DecryptFile, Owner::Foreground,
     u"当前网站正在试图解密文件“{path}”，并将解密后的内容写入文件“{destination}”{replaced}。是否继续？",
     &CLSID_OrvakZemExt, OnNo::UserCanceled, OnFailed::LastError},
    {GuardedPrompt::CheckPKCS12, Owner::Foreground, u"当前网站正在试图读取证书备份文件{path}并检查其密码。是否继续？",
     &CLSID_OrvakZemExt, OnNo::UserCanceled, OnFailed::LastError},
    {GuardedPrompt::UseKeyToSign, Owner::OwnerWindow,
     u"当前网站正在试图使用主题为“{subject}”、颁发者为“{issuer}”的数字证书的私钥进行签名。"
     u"允许后，本次连接再使用该证书的私钥时不再询问。是否继续？",
     &CLSID_Certificate, OnNo::UserCanceled, OnFailed::LastError},
    {GuardedPrompt::UseKeyToDecrypt, Owner::OwnerWindow,
     u"当前网站正在试图使用主题为“{subject}”、颁发者为“{issuer}”的数字证书的私钥解密数据。"
     u"允许后，本次连接再使用该证书的私钥时不再询问。是否继续？",
     &CLSID_OrvakZemExt, OnNo::UserCanceled, OnFailed::LastError},
};

// Said of a file that exists: the user sees it, the page's result does not tell.
constexpr std::u16string_view kReplaced = u"（该文件已存在，将被替换）";

constexpr bool RowsInOrder()
{
    for (std::size_t i = 0; i < std::size(kCatalogue); ++i) {
        if (static_cast<std::size_t>(kCatalogue[i].prompt) != i) return false;
    }
    return std::size(kCatalogue) == static_cast<std::size_t>(GuardedPrompt::UseKeyToDecrypt) + 1;
}
static_assert(RowsInOrder(), "one row per prompt, in the order of GuardedPrompt");

const PromptRow& RowOf(GuardedPrompt prompt) { return kCatalogue[static_cast<std::size_t>(prompt)]; }

// Longer values keep their start and end: a page must not push the prompt's own
// question out of the window.
constexpr std::size_t kMostShownUnits = 512;

// A value as the prompt shows it: escaped, its quotation marks plain, so that it
// cannot close the prompt's “” and go on in the prompt's voice; cut in the middle
// when it is long.
std::u16string Shown(std::u16string_view value)
{
    std::u16string shown = ui::ShownText(value);
    for (char16_t& unit : shown) {
        if (unit == u'“' || unit == u'”' || unit == u'「' || unit == u'」') unit = u'"';
    }
    if (shown.size() > kMostShownUnits) {
        std::size_t head = kMostShownUnits / 2, tail = shown.size() - kMostShownUnits / 2;
        // Never between the two halves of a surrogate pair.
        if (head > 0 && shown[head - 1] >= 0xD800 && shown[head - 1] <= 0xDBFF) --head;
        if (tail < shown.size() && shown[tail] >= 0xDC00 && shown[tail] <= 0xDFFF) ++tail;
        shown = shown.substr(0, head) + u"…" + shown.substr(tail);
    }
    return shown;
}

// The value a placeholder stands for, as shown; none for an unknown name.
std::optional<std::u16string> Insert(std::u16string_view name, const PromptInserts& inserts)
{
    if (name == u"subject") return Shown(inserts.subject);
    if (name == u"issuer") return Shown(inserts.issuer);
    if (name == u"path") return Shown(inserts.path);
    if (name == u"destination") return Shown(inserts.destination);
    if (name == u"thumbprint") return Shown(inserts.thumbprint);
    if (name == u"replaced") return std::u16string(inserts.replaced ? kReplaced : std::u16string_view());
    return std::nullopt;
}

// The host conditions under which a member asks.
enum class AskWhen {
    Never,
    ConsentRequired,              // a browser host, or safety options set
    FlagOrConsentRequired,        // also whenever the call's bFlag is true
    PagePaths,                    // PagePathsGuarded
    PassedPagePath,               // PagePathsGuarded, for a name the script passed
    FlagOrPassedPagePath,         // the bFlag (passed or chosen name), else as PassedPagePath
    PassedPagePathOrSite,         // as PassedPagePath, and for a web site a chosen name too
    FlagOrPassedPagePathOrSite,   // the bFlag, else as PassedPagePathOrSite
    PassedWithFlagOrPagePaths,    // a passed name, with the bFlag or PagePathsGuarded
    BrowserHost,                  // IsBrowserHost
    Flag,                         // the call's bFlag
    Site,                         // the process works for a web site (ui::RequestingSite)
};

struct MemberRow {
    GuardedMember member;
    AskWhen beforeActing;
    AskWhen keyUse;
    AskWhen deleteAfterExport;
    bool namesFiles; // the page-path rules apply to its passed names
};

constexpr MemberRow kMembers[] = {
    {GuardedMember::Remove, AskWhen::ConsentRequired, AskWhen::Never, AskWhen::Never, false},
    {GuardedMember::RemoveEx, AskWhen::FlagOrConsentRequired, AskWhen::Never, AskWhen::Never, false},
    // The deletion prompt of ExportPKCS12 in a browser: elsewhere it deletes unasked.
    // For a web site a picked file is confirmed too: the save dialog does not say
    // whose key leaves the store.
    {GuardedMember::ExportPKCS12, AskWhen::PassedPagePathOrSite, AskWhen::Never, AskWhen::BrowserHost, true},
    // ExportPKCS12Ex deletes only when its flag asked and the user said Yes.
    {GuardedMember::ExportPKCS12Ex, AskWhen::FlagOrPassedPagePathOrSite, AskWhen::Never, AskWhen::Flag, true},
    {GuardedMember::ImportPKCS12, AskWhen::PassedPagePath, AskWhen::Never, AskWhen::Never, true},
    {GuardedMember::ImportPKCS12Ex, AskWhen::PassedWithFlagOrPagePaths, AskWhen::Never, AskWhen::Never, true},
    // A page learns nothing of a file, not even whether it is a backup, unasked.
    {GuardedMember::CheckPKCS12, AskWhen::PassedPagePath, AskWhen::Never, AskWhen::Never, true},
    {GuardedMember::SignMessage, AskWhen::ConsentRequired, AskWhen::Never, AskWhen::Never, false},
    // A page must not sign another site's challenge unseen.
    {GuardedMember::SignLogonData, AskWhen::Never, AskWhen::Site, AskWhen::Never, false},
    // A file the user chose in our dialog needs no prompt; but neither the file
    // prompt nor the dialog names the certificate whose key a site would use.
    {GuardedMember::SignFile, AskWhen::PassedPagePath, AskWhen::Site, AskWhen::Never, true},
    // Both names in one prompt, a chosen source too.
    {GuardedMember::SignFileEx, AskWhen::PagePaths, AskWhen::Site, AskWhen::Never, true},
    {GuardedMember::SignMessageByKey, AskWhen::ConsentRequired, AskWhen::Never, AskWhen::Never, false},
    // Before a self-signed certificate goes into "Root".
    {GuardedMember::AcceptPKCS7, AskWhen::ConsentRequired, AskWhen::Never, AskWhen::Never, false},
    {GuardedMember::EncryptFileEx, AskWhen::PagePaths, AskWhen::Never, AskWhen::Never, true},
    {GuardedMember::DecryptMessage, AskWhen::Never, AskWhen::Site, AskWhen::Never, false},
    {GuardedMember::DecryptFileEx, AskWhen::PagePaths, AskWhen::Site, AskWhen::Never, true},
};

constexpr bool MembersInOrder()
{
    for (std::size_t i = 0; i < std::size(kMembers); ++i) {
        if (static_cast<std::size_t>(kMembers[i].member) != i) return false;
    }
    return std::size(kMembers) == static_cast<std::size_t>(GuardedMember::DecryptFileEx) + 1;
}
static_assert(MembersInOrder(), "one row per member, in the order of GuardedMember");

const MemberRow& RowOf(GuardedMember member) { return kMembers[static_cast<std::size_t>(member)]; }

bool Holds(AskWhen condition, const MemberCall& call)
{
    switch (condition) {
    case AskWhen::Never: return false;
    case AskWhen::ConsentRequired: return ConsentRequired();
    case AskWhen::FlagOrConsentRequired: return call.flag || ConsentRequired();
    case AskWhen::PagePaths: return PagePathsGuarded();
    case AskWhen::PassedPagePath: return call.namePassed && PagePathsGuarded();
    case AskWhen::FlagOrPassedPagePath: return call.flag || (call.namePassed && PagePathsGuarded());
    case AskWhen::PassedPagePathOrSite:
        return (call.namePassed && PagePathsGuarded()) || !ui::RequestingSite().empty();
    case AskWhen::FlagOrPassedPagePathOrSite:
        return call.flag || (call.namePassed && PagePathsGuarded()) || !ui::RequestingSite().empty();
    case AskWhen::PassedWithFlagOrPagePaths: return call.namePassed && (call.flag || PagePathsGuarded());
    case AskWhen::BrowserHost: return IsBrowserHost();
    case AskWhen::Flag: return call.flag;
    case AskWhen::Site: return !ui::RequestingSite().empty();
    }
    return false;
}

} // namespace

bool Asks(GuardedMember member, Question question, const MemberCall& call)
{
    const MemberRow& row = RowOf(member);
    switch (question) {
    case Question::BeforeActing: return Holds(row.beforeActing, call);
    case Question::KeyUse: return Holds(row.keyUse, call);
    case Question::DeleteAfterExport: return Holds(row.deleteAfterExport, call);
    }
    return false;
}

bool ChecksPagePaths(GuardedMember member) { return RowOf(member).namesFiles && PagePathsGuarded(); }

std::u16string PromptText(GuardedPrompt prompt, const PromptInserts& inserts)
{
    const std::u16string_view text = RowOf(prompt).text;
    std::u16string shown;
    shown.reserve(text.size() + inserts.subject.size() + inserts.issuer.size() + inserts.path.size() +
                  inserts.destination.size() + inserts.thumbprint.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t open = text.find(u'{', at);
        const std::size_t close = open == std::u16string_view::npos ? open : text.find(u'}', open);
        if (close == std::u16string_view::npos) {
            shown.append(text.substr(at));
            break;
        }
        shown.append(text.substr(at, open - at));
        const std::u16string_view name = text.substr(open + 1, close - open - 1);
        if (const auto value = Insert(name, inserts))
            shown.append(*value);
        else
            shown.append(text.substr(open, close - open + 1));
        at = close + 1;
    }
    return shown;
}

HWND PromptOwner(GuardedPrompt prompt)
{
    return RowOf(prompt).owner == Owner::OwnerWindow ? OwnerWindow() : GetForegroundWindow();
}

HRESULT Confirm(GuardedPrompt prompt, const PromptInserts& inserts, ConsentAnswer* answered) noexcept
{
    const PromptRow& row = RowOf(prompt);
    ConsentAnswer answer = ConsentAnswer::Failed;
    if (const HRESULT hr = GuardHresult([&] {
            answer = ConsentPrompt(PromptOwner(prompt), PromptText(prompt, inserts));
            return S_OK;
        });
        FAILED(hr))
        return hr;
    // Taken before anything else can change it.
    const DWORD lastError = GetLastError();
    if (answered) *answered = answer;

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

HRESULT ConfirmSigningFor(REFCLSID reportingClass, LONG languageFlag, std::optional<std::u16string_view> text,
                          const Signer& signer) noexcept
{
    bool accepted = false;
    if (const HRESULT hr = GuardHresult([&] {
            accepted = SignConfirmation(languageFlag, text, signer) == SignConfirmationResult::Accepted;
            return S_OK;
        });
        FAILED(hr))
        return hr;
    return accepted ? S_OK : ReportUserCanceled(reportingClass);
}

} // namespace

HRESULT ConfirmSigning(LONG languageFlag, std::optional<std::u16string_view> text, std::u16string_view subject,
                       std::u16string_view issuer) noexcept
{
    return ConfirmSigningFor(CLSID_Certificate, languageFlag, text, {Signer::Kind::Certificate, subject, issuer});
}

HRESULT ConfirmKeySigning(LONG languageFlag, std::optional<std::u16string_view> text, std::u16string_view container,
                          std::u16string_view provider) noexcept
{
    return ConfirmSigningFor(CLSID_OrvakZemExt, languageFlag, text, {Signer::Kind::KeyContainer, container, provider});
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
