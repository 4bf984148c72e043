// The catalogue of every prompt and notice the module shows on behalf of a
// guarded operation: when each member asks, the texts, owners and what each
// answer leads to, kept here so that every operation takes its prompt and the
// decision to show it from one place. A member says which one it is and what to
// show.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/window.h"
#include "src/consent/consent_prompt.h"

#include <optional>
#include <string>
#include <string_view>

namespace lz {

// The prompts, by the members that show them; when each asks is the member's row
// (Asks).
enum class GuardedPrompt {
    Remove,
    RemoveEx,
    // The backup file's name.
    ExportPKCS12,
    ExportPKCS12Ex,
    // After an export with EXPORT_DELETE wrote its file.
    DeleteAfterExport,
    // ImportPKCS12 and ImportPKCS12Ex, for a name that differs from the confirmed
    // import file.
    ImportPKCS12,
    SignFile,
    // acceptPKCS7, before a self-signed certificate goes into "Root": a page must
    // not make this machine trust an authority unasked.
    InstallRoot,
    // SignFileEx: the source (passed or chosen) and the destination in one prompt.
    SignFileEx,
    // EncryptFileEx and DecryptFileEx: source and destination in one prompt.
    EncryptFile,
    DecryptFile,
    CheckPKCS12,
    // Through the bridge, the first use of a certificate's key for SignLogonData,
    // SignFile and SignFileEx, or for DecryptMessage and DecryptFileEx; the answer
    // holds for the process.
    UseKeyToSign,
    UseKeyToDecrypt,
};

// The members that may ask the user before they act.
enum class GuardedMember {
    Remove,
    RemoveEx,
    ExportPKCS12,
    ExportPKCS12Ex,
    ImportPKCS12,
    ImportPKCS12Ex,
    CheckPKCS12,
    SignMessage,
    SignLogonData,
    SignFile,
    SignFileEx,
    SignMessageByKey,
    AcceptPKCS7,
    EncryptFileEx,
    DecryptMessage,
    DecryptFileEx,
};

// What a member may ask: its confirmation before it acts (its prompt of the
// catalogue, or the sign-confirmation dialog), the use of a certificate's key for
// a site (key_consent.h), and the deletion after an export with EXPORT_DELETE.
enum class Question { BeforeActing, KeyUse, DeleteAfterExport };

// What the call adds to the host's conditions.
struct MemberCall {
    bool flag = false;      // the member's bFlag
    bool namePassed = true; // the script named the file; false when the user chose it in our dialog
};

// Whether the member puts the question now: the host's conditions (ConsentRequired,
// the page-path rules of page_paths.h, the key-use rule) with the call's flag and
// file name.
bool Asks(GuardedMember member, Question question, const MemberCall& call = {});

// Whether the file names a member was passed may be a page's, so that they are
// made absolute and normal, or refused, before anything is asked or touched.
bool ChecksPagePaths(GuardedMember member);

// The values a prompt names: the certificate's Subject, the file path (as the
// operation uses it; the source of a two-path prompt), the certificate's SHA-1
// thumbprint, its Issuer, the destination of a two-path prompt and whether that
// destination (or the backup file of an export) exists and would be replaced. A
// row ignores those it does not name.
struct PromptInserts {
    std::u16string_view subject;
    std::u16string_view path;
    std::u16string_view thumbprint = {};
    std::u16string_view issuer = {};
    std::u16string_view destination = {};
    bool replaced = false;
};

// The prompt's fixed pieces with the inserted values between them. Every value
// is shown escaped (ui::ShownText): a page made most of them, and none may break
// the prompt's lines, reorder it or fake a line of its own.
std::u16string PromptText(GuardedPrompt prompt, const PromptInserts& inserts);

// OwnerWindow, or the raw foreground window, as the row says.
HWND PromptOwner(GuardedPrompt prompt);

// What a guarded operation does after its prompt.
// S_OK: go on.
// S_FALSE: the operation is not done and the call succeeds (SignFile answered
//   No; DeleteAfterExport answered No or not shown: the certificate stays).
// The refusals of the rows that name a file are all the same whatever the file
// is: a page learns nothing of it before the user said Yes.
// A failure: the call returns it; the row's error record, if any, is posted.
// answered (optional) receives the answer itself.
[[nodiscard]] HRESULT Confirm(GuardedPrompt prompt, const PromptInserts& inserts,
                              ConsentAnswer* answered = nullptr) noexcept;

// SignMessage's confirmation: the sign-confirmation dialog in the
// certificate's language with the text to sign, or none when it is not plain
// text; through the bridge it also names the site and the certificate (subject,
// issuer). S_OK when accepted; declined or not shown: the refusal with its record
// for the certificate class.
[[nodiscard]] HRESULT ConfirmSigning(LONG languageFlag, std::optional<std::u16string_view> text,
                                     std::u16string_view subject = {}, std::u16string_view issuer = {}) noexcept;

// The same dialog for SignMessageByKey, in the control's language, naming the key
// container and its provider; its refusal posted for the control's class.
[[nodiscard]] HRESULT ConfirmKeySigning(LONG languageFlag, std::optional<std::u16string_view> text,
                                        std::u16string_view container = {}, std::u16string_view provider = {}) noexcept;

// Remove and ExportPKCS12 while StoreReadOnly holds: the access-denied notice,
// then the refusal with its record for the certificate class.
[[nodiscard]] HRESULT RefuseReadOnlyStore() noexcept;

// ImportPKCS12 when the current user's personal store does not open for writing:
// the access-denied notice, then the failed open's error without a record.
[[nodiscard]] HRESULT RefuseUnwritablePersonalStore(DWORD openError) noexcept;

// A system store that opens neither writable nor read-only: a plain notice with
// the platform's default caption and an OK button, owned by no window.
void StoreOpenFailedNotice();

} // namespace lz
