// Shows one window through the active backend, for screenshots:
//   lz_ui_showcase dialog|choice|messagebox|viewer|pin [site]
// With a site, the window is shown as one of a process working for that site.
#include "platform/crypt/crypt.h"
#include "platform/cryptui/cryptui.h"
#include "platform/base/bstr.h"
#include "platform/base/lasterror.h"
#include "platform/ui/backend.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/requesting_site.h"

#include "tests/support/test_certificates.h"
#include "dialog_fixture.h"

#include <cstdio>
#include <string_view>

// Opens the window named by the first argument, waits for it to close and, except for the viewer,
// prints the answer. The exit code is 2 for a missing or unknown name and 1 when a dialog returns
// a negative result or the viewer fails; a message box or a PIN prompt exits with 0 whatever the
// answer was.
int main(int argc, char** argv)
{
    const std::string_view what = argc > 1 ? argv[1] : "";
    // Done before any window opens, because the site is state of the whole process that a prompt's
    // text is built from.
    if (argc > 2) lz::ui::SetRequestingSite(lz::Utf8ToUtf16(argv[2]));
    if (what == "dialog") {
        const INT_PTR result = DialogBoxParamW(lz::test::DialogFixtureModule(), MAKEINTRESOURCEW(lz::test::kConfirmDialogZh),
                                               nullptr, lz::test::ConfirmProcedure,
                                               reinterpret_cast<LPARAM>(u"转账金额：100.00 元\r\n收款人：张三"));
        std::printf("%ld\n", static_cast<long>(result));
        // DialogBoxParamW gives -1 when it cannot create the dialog, while the procedure ends it
        // with 1 or 0. Cancelling therefore prints 0 and still counts as success.
        return result < 0 ? 1 : 0;
    }
    if (what == "choice") {
        const INT_PTR result = DialogBoxParamW(lz::test::DialogFixtureModule(), MAKEINTRESOURCEW(lz::test::kChoiceDialog),
                                               nullptr, lz::test::ChoiceProcedure, 0);
        std::printf("%ld\n", static_cast<long>(result));
        return result < 0 ? 1 : 0;
    }
    if (what == "messagebox") {
        std::printf("%d\n", MessageBoxW(nullptr, u"当前网站正在试图删除主题为“CN=张三”的证书。是否继续？", u"证书助手",
                                        MB_YESNO | MB_ICONWARNING));
        return 0;
    }
    if (what == "viewer") {
        lz::test::CertificateSpec spec;
        spec.subject = {{"CN", "张三"}, {"O", "Example"}};
        spec.issuer = lz::test::Name{{"CN", "Example CA"}};
        spec.serial = {0x12, 0x34, 0x56};
        spec.keyUsage = "digitalSignature,nonRepudiation";
        const auto der = lz::test::MakeCertificate(spec);
        PCCERT_CONTEXT certificate = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                                  static_cast<DWORD>(der.size()));
        // The code behind view lives in this library, so library has to stay in scope until the
        // call has returned.
        const lz::ModulePtr library(LoadLibraryW(u"CryptUI.dll"));
        auto view = library ? reinterpret_cast<CryptUIDlgViewCertificateWProc>(
                                  GetProcAddress(library.get(), "CryptUIDlgViewCertificateW"))
                            : nullptr;
        if (!certificate || !view) return 1;
        CRYPTUI_VIEWCERTIFICATE_STRUCTW settings;
        settings.dwFlags = CRYPTUI_DISABLE_EDITPROPERTIES;
        settings.szTitle = u"证书信息";
        settings.pCertContext = certificate;
        const BOOL shown = view(&settings, nullptr);
        // settings holds only a pointer to the certificate, so it is freed after the viewer has
        // returned.
        CertFreeCertificateContext(certificate);
        return shown ? 0 : 1;
    }
    if (what == "pin") {
        lz::ui::PinRequest request;
        request.token = u"Zhang San's card";
        request.program = u"firefox";
        // AskPin gets the site as part of the request, so it is copied in here; the message box
        // above is passed nothing of the kind.
        request.site = lz::ui::RequestingSite();
        lz::ui::PinAnswer answer;
        lz::ui::ActiveBackend().AskPin(request, answer);
        std::printf("%d\n", static_cast<int>(answer.outcome));
        return 0;
    }
    std::fprintf(stderr, "usage: lz_ui_showcase dialog|choice|messagebox|viewer|pin [site]\n");
    return 2;
}
