// Uses of a private key for a web page through the browser bridge: the first use
// of each certificate's key asks, and the answer holds for the rest of the process
// (one process serves one connection).
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/certificate/certificate_context.h"
#include "src/consent/prompt_catalogue.h"

#include <optional>
#include <string_view>

namespace lz {

// When the member asks about key use (prompt_catalogue.h): the prompt (UseKeyToSign
// or UseKeyToDecrypt) naming the certificate's subject and issuer, unless the
// certificate was answered before. S_OK: go on (always, when the member does not ask). A No, asked
// now or before: 0x80000201 with the row's record. A prompt not shown: its row's
// failure, and nothing is remembered.
[[nodiscard]] HRESULT ConfirmKeyUse(GuardedMember member, GuardedPrompt prompt, PCCERT_CONTEXT certificate,
                                    std::u16string_view subject, std::u16string_view issuer) noexcept;

// The answer given for the certificate's key; none when it was not asked yet.
std::optional<bool> KeyUseAnswer(PCCERT_CONTEXT certificate);

// Forgets every answer, for tests that play several connections in one process.
void ForgetKeyUseAnswers();

} // namespace lz
