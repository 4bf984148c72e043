// A token's PIN is asked through the user interface's active backend.
#include "platform/crypt/provider/token/pin_prompt.h"
#include "platform/ui/backend.h"
#include "platform/ui/requesting_site.h"

namespace {

lz::crypt::token::PinOutcome AskThroughBackend(const lz::crypt::token::PinQuestion& question,
                                              const std::function<void(std::string& pin)>& use)
{
    using lz::crypt::token::PinOutcome;
    lz::ui::PinRequest request;
    request.token = question.token;
    request.program = question.program;
    // Through the bridge the program is only the carrier: the prompt names the site.
    request.site = lz::ui::RequestingSite();
    request.countLow = question.countLow;
    request.finalTry = question.finalTry;
    lz::ui::PinAnswer answer;
    lz::ui::ActiveBackend().AskPin(request, answer);
    switch (answer.outcome) {
    case lz::ui::PinAnswer::Outcome::Entered:
        use(answer.pin.text());
        return PinOutcome::Entered;
    case lz::ui::PinAnswer::Outcome::Cancelled:
        return PinOutcome::Cancelled;
    case lz::ui::PinAnswer::Outcome::NotShown:
        break;
    }
    return PinOutcome::NotShown;
}

[[maybe_unused]] const bool promptSet = [] {
    lz::crypt::token::SetPinPrompt(AskThroughBackend);
    return true;
}();

} // namespace
