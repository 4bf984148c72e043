// The sign-confirmation dialog: shows the user the text a page wants to sign.
#pragma once

#include "platform/base/types.h"
#include "platform/process/module.h"
#include "src/foundation/byte_buffer.h"

#include <optional>
#include <string>
#include <string_view>

namespace lz {

// The module's dialog templates and the edit field that shows the text.
inline constexpr int kSignConfirmationChinese = 201;
inline constexpr int kSignConfirmationEnglish = 202;
inline constexpr int kSignConfirmationTextField = 201;
// The variants for a process that works for a web site: read-only lines name the
// site and who signs above the text.
inline constexpr int kSignConfirmationChineseForSite = 203;
inline constexpr int kSignConfirmationEnglishForSite = 204;
inline constexpr int kSiteField = 202;
inline constexpr int kSignerNameField = 203;
inline constexpr int kSignerIssuerField = 204;
inline constexpr int kSignerNameLabel = 206;
inline constexpr int kSignerIssuerLabel = 207;

// Shown in place of data that is not plain text.
inline constexpr char16_t kNotPlainTextNotice[] = u"待签名数据不是明文数据，无法显示";

// The frame painted one pixel outside the edit field.
inline constexpr BYTE kFrameRed = 126, kFrameGreen = 157, kFrameBlue = 185;

enum class SignConfirmationResult { Accepted, Declined, Failed };

// Who signs: a certificate (subject, issuer) or a key container (its name, the
// provider's).
struct Signer {
    enum class Kind { Certificate, KeyContainer };
    Kind kind = Kind::Certificate;
    std::u16string_view name;
    std::u16string_view issuer;
};

// The text as the key will sign it: the bytes the conversion made of the page's
// text (UTF-8, or the ANSI code page where a character it lacks became its default
// character) read back the same way, so two texts that sign alike show alike.
std::u16string TextAsSigned(const ByteBuffer& content, bool utf8);

// Runs the dialog modally, owned by OwnerWindow: template 202 for language flag 1
// (English), 201 otherwise; when the process works for a site (ui::RequestingSite),
// 204 or 203, which name the site and the signer too. No text means the data is
// not plain text. The text is shown escaped, its line breaks kept.
SignConfirmationResult SignConfirmation(LONG languageFlag, std::optional<std::u16string_view> text,
                                        const Signer& signer = {});

// The same with the templates of another module.
SignConfirmationResult SignConfirmation(HINSTANCE module, LONG languageFlag, std::optional<std::u16string_view> text,
                                        const Signer& signer = {});

} // namespace lz
