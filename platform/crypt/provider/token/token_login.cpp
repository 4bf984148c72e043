// The PIN of a token: asked once, when a private key is first used, and kept by
// the module for as long as the token stays.
#include "platform/crypt/provider/token/pkcs11_module.h"

#include "platform/base/bstr.h"
#include "platform/crypt/provider/provider_errors.h"
#include "platform/crypt/provider/token/pin_prompt.h"
#include "platform/crypt/provider/token/token.h"

#include <atomic>
#include <cerrno>

namespace lz::crypt::token {

namespace {

// Null until SetPinPrompt is called; AskPin then answers NotShown.
std::atomic<PinPrompt> pinPrompt{nullptr};

std::u16string ProgramName()
{
    const char* name = program_invocation_short_name;
    return Utf8ToUtf16(name && *name ? name : "this program");
}

} // namespace

void SetPinPrompt(PinPrompt prompt) { pinPrompt.store(prompt); }

PinOutcome AskPin(const PinQuestion& question, const std::function<void(std::string& pin)>& use)
{
    // Loaded once, so the pointer tested is the one called even if another thread replaces the
    // prompt meanwhile.
    const PinPrompt prompt = pinPrompt.load();
    return prompt ? prompt(question, use) : PinOutcome::NotShown;
}

// The caller holds the token's mutex. True means that private keys may be used, which includes a
// token that needs no login; on false, error is set.
bool Token::Login(bool silent, DWORD& error)
{
    const CK_SESSION_HANDLE session = Session(error);
    if (!session) return false;
    CK_SESSION_INFO state{};
    CK_RV rv = functions()->C_GetSessionInfo(session, &state);
    if (rv != CKR_OK) {
        if (TokenGone(rv)) Lost();
        error = ErrorOf(rv);
        return false;
    }
    // The module reports the login as part of the session's state, so no flag kept here can
    // disagree with it.
    if (state.state == CKS_RO_USER_FUNCTIONS || state.state == CKS_RW_USER_FUNCTIONS) return true;
    // Checked before the flags, so a token that was taken out is reported as removed and not
    // judged by what it last said.
    if (!Present()) {
        error = SCARD_W_REMOVED_CARD;
        return false;
    }
    if (!(flags_ & CKF_LOGIN_REQUIRED)) return true;
    if (flags_ & CKF_USER_PIN_LOCKED) {
        error = SCARD_W_CHV_BLOCKED;
        return false;
    }
    if (flags_ & CKF_PROTECTED_AUTHENTICATION_PATH) {
        // A null PIN tells the module to have it entered on the device. The silent flag bars only
        // the prompt further down.
        rv = functions()->C_Login(session, CKU_USER, nullptr, 0);
    } else {
        if (silent) {
            error = NTE_SILENT_CONTEXT;
            return false;
        }
        PinQuestion request;
        request.token = Utf8ToUtf16(label_);
        request.program = ProgramName();
        request.countLow = (flags_ & CKF_USER_PIN_COUNT_LOW) != 0;
        request.finalTry = (flags_ & CKF_USER_PIN_FINAL_TRY) != 0;
        // The PIN is used only inside the callback, and the login's result comes out through rv.
        // That still holds CKR_OK from the session query, so a prompt may answer Entered only
        // after calling use.
        const PinOutcome outcome = AskPin(request, [&](std::string& pin) {
            rv = functions()->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
        });
        if (outcome != PinOutcome::Entered) {
            // A prompt that could not be shown is no user's refusal.
            error = outcome == PinOutcome::Cancelled ? SCARD_W_CANCELLED_BY_USER : NTE_SILENT_CONTEXT;
            return false;
        }
    }
    // Sessions of one application share the login, so finding it already made is a success.
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) return true;
    if (TokenGone(rv)) Lost();
    error = ErrorOf(rv);
    // The token's counters changed; the next prompt says so.
    Present();
    return false;
}

} // namespace lz::crypt::token
