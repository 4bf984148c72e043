/*
 * Keeps yes/no answers per certificate in a process-wide map, so a later use of the same key is
 * settled without another box. ConfirmKeyUse first checks whether the member asks at all, then
 * looks in the map, and only then prompts and stores the answer. The map is touched only under
 * answersLock, which is not held while the prompt is up.
 */
#include "src/consent/key_consent.h"

#include "runtime/LumenaZem.h"
#include "src/foundation/error_report.h"

#include <map>
#include <mutex>
#include <string>

namespace lz {
namespace {

// By the certificate's encoding: two copies of one certificate (another store,
// another object) share their answer.
std::mutex answersLock;
std::map<std::string, bool>& Answers()
{
    static std::map<std::string, bool> answers;
    return answers;
}

std::string KeyOf(PCCERT_CONTEXT certificate)
{
    // The explicit length keeps zero bytes of the binary encoding in the key.
    return {reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded};
}

const CLSID& RefusingClass(GuardedPrompt prompt)
{
    return prompt == GuardedPrompt::UseKeyToSign ? CLSID_Certificate : CLSID_OrvakZemExt;
}

} // namespace

std::optional<bool> KeyUseAnswer(PCCERT_CONTEXT certificate)
{
    if (!certificate) return std::nullopt;
    const std::lock_guard lock(answersLock);
    const auto found = Answers().find(KeyOf(certificate));
    if (found == Answers().end()) return std::nullopt;
    return found->second;
}

void ForgetKeyUseAnswers()
{
    const std::lock_guard lock(answersLock);
    Answers().clear();
}

HRESULT ConfirmKeyUse(GuardedMember member, GuardedPrompt prompt, PCCERT_CONTEXT certificate,
                      std::u16string_view subject, std::u16string_view issuer) noexcept
{
    if (!certificate) return E_POINTER;
    try {
        if (!Asks(member, Question::KeyUse)) return S_OK;
        // KeyUseAnswer takes the non-recursive lock itself, so it must not be held here.
        if (const std::optional<bool> answer = KeyUseAnswer(certificate))
            return *answer ? S_OK : ReportUserCanceled(RefusingClass(prompt));
        ConsentAnswer answer = ConsentAnswer::Failed;
        const HRESULT hr = Confirm(prompt, {.subject = subject, .path = {}, .issuer = issuer}, &answer);
        // Only an answer is kept: a box that could not be shown asks again next time.
        if (answer != ConsentAnswer::Failed) {
            const std::lock_guard lock(answersLock);
            // When two threads prompt for one certificate at once, emplace keeps the answer stored
            // first.
            Answers().emplace(KeyOf(certificate), answer == ConsentAnswer::Yes);
        }
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace lz
