// Shows one of the module's windows through the active backend, as a user of the
// module sees it, for screenshots and for the GTK tests:
//   lz_consent_showcase sign-zh|sign-en|sign-not-text|remove|denied
//   lz_consent_showcase viewer CERTIFICATE.der
// Prints the answer: accepted/declined/failed, yes/no/failed, or the viewer's result.
#include "platform/crypt/certificate/certificate_context.h"
#include "platform/crypt/handles.h"
#include "src/consent/certificate_viewer.h"
#include "src/consent/consent_prompt.h"
#include "src/consent/file_picker.h"
#include "src/consent/prompt_catalogue.h"
#include "src/consent/sign_confirmation.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// No default label, so a compiler can warn when an enumerator is added. Failed breaks out to the
// last return, which also covers a value outside the enumeration.
const char* Name(lz::SignConfirmationResult result)
{
    switch (result) {
    case lz::SignConfirmationResult::Accepted: return "accepted";
    case lz::SignConfirmationResult::Declined: return "declined";
    case lz::SignConfirmationResult::Failed: break;
    }
    return "failed";
}

const char* Name(lz::ConsentAnswer answer)
{
    switch (answer) {
    case lz::ConsentAnswer::Yes: return "yes";
    case lz::ConsentAnswer::No: return "no";
    case lz::ConsentAnswer::Failed: break;
    }
    return "failed";
}

// A refusal is an answer like any other: Declined exits with 0, and only a dialog that could not
// run exits with 1.
int Sign(LONG language, std::optional<std::u16string_view> text)
{
    const auto result = lz::SignConfirmation(language, text);
    std::printf("%s\n", Name(result));
    return result == lz::SignConfirmationResult::Failed ? 1 : 0;
}

int View(const char* file)
{
    std::ifstream in(file, std::ios::binary);
    // Reads to the end of the stream. A file that cannot be opened is not reported apart: it gives
    // an empty vector, and the decoder gets zero bytes.
    const std::vector<BYTE> der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const lz::CertContextPtr certificate(
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
    if (!certificate) {
        std::fprintf(stderr, "%s is no DER certificate\n", file);
        return 1;
    }
    const HRESULT result = lz::ViewCertificate(certificate.get());
    // The cast fits the value to %lX, so S_OK prints as 0x00000000 and a failure as its eight hex
    // digits.
    std::printf("0x%08lX\n", static_cast<unsigned long>(result));
    // Only S_OK counts as success here; another success code such as S_FALSE exits with 1 too.
    return result == S_OK ? 0 : 1;
}

} // namespace

// Exit codes: 0 when the window was shown and answered, 1 when it failed, 2 for wrong usage.
// Without an argument the empty name matches no branch and falls through to the usage text, as
// does "viewer" without a file.
int main(int argc, char** argv)
{
    const std::string_view what = argc > 1 ? argv[1] : "";
    if (what == "sign-zh") return Sign(0, u"转账金额：100.00 元\r\n收款账号：6222 0200 1234 5678\r\n收款人：张三");
    if (what == "sign-en") return Sign(1, u"Pay 100.00 EUR to Alice Example\r\nAccount: DE89 3704 0044 0532 0130 00");
    if (what == "sign-not-text") return Sign(0, std::nullopt);
    if (what == "remove") {
        const auto answer = lz::ConsentPrompt(
            lz::PromptOwner(lz::GuardedPrompt::Remove),
            lz::PromptText(lz::GuardedPrompt::Remove, {.subject = u"CN=张三, O=示例单位, C=CN", .path = {}}));
        std::printf("%s\n", Name(answer));
        return answer == lz::ConsentAnswer::Failed ? 1 : 0;
    }
    if (what == "denied") {
        // The notice returns no answer, so nothing is printed and the exit code is 0.
        lz::AccessDeniedNotice();
        return 0;
    }
    if (what == "viewer" && argc > 2) return View(argv[2]);
    if (what == "open" || what == "save") {
        // The choosers of ImportPKCS12 and ExportPKCS12, as a page's user meets them.
        const lz::PickedFile picked = lz::PickFile(what == "open" ? lz::FileProfile::ImportOpen : lz::FileProfile::BackupSave,
                                                   what == "save" ? "backup.pfx" : "");
        // Prints the number of the outcome's enumerator, not the path picked.
        std::printf("%d\n", static_cast<int>(picked.outcome));
        return picked.outcome == lz::PickedFile::Outcome::Failed ? 1 : 0;
    }
    std::fprintf(stderr,
                 "usage: lz_consent_showcase sign-zh|sign-en|sign-not-text|remove|denied|open|save|viewer FILE.der\n");
    return 2;
}
