// The sign-confirmation dialog: shows the user the text a page wants to sign.
#pragma once

#include "platform/base/types.h"
#include "platform/process/module.h"

#include <optional>
#include <string_view>

namespace lz {

// The module's dialog templates and the edit field that shows the text.
inline constexpr int kSignConfirmationChinese = 201;
inline constexpr int kSignConfirmationEnglish = 202;
inline constexpr int kSignConfirmationTextField = 201;

// Shown in place of data that is not plain text.
inline constexpr char16_t kNotPlainTextNotice[] = u"待签名数据不是明文数据，无法显示";

// The frame painted one pixel outside the edit field.
inline constexpr BYTE kFrameRed = 126, kFrameGreen = 157, kFrameBlue = 185;

enum class SignConfirmationResult { Accepted, Declined, Failed };

// Runs the dialog modally, owned by OwnerWindow: template 202 for language flag 1
// (English), 201 otherwise. No text means the data is not plain text.
SignConfirmationResult SignConfirmation(LONG languageFlag, std::optional<std::u16string_view> text);

// The same with the templates of another module.
SignConfirmationResult SignConfirmation(HINSTANCE module, LONG languageFlag,
                                        std::optional<std::u16string_view> text);

} // namespace lz
