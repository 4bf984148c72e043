// How a token's login asks the user for its PIN. The crypt floor shows no window of
// its own: the floor above that sees both it and the user interface sets the prompt
// when the library loads; with none set, no PIN can be asked.
#pragma once

#include "platform/base/types.h"

#include <functional>
#include <string>

namespace lz::crypt::token {

struct PinQuestion {
    std::u16string token;   // the token's label
    std::u16string program; // the program that asks
    bool countLow = false;  // earlier attempts failed
    bool finalTry = false;  // one more failure blocks the PIN
};

enum class PinOutcome { NotShown, Cancelled, Entered };

// Asks; when a PIN was entered, hands it (UTF-8) to use, and the buffer is wiped
// after. The answer is what the user did.
using PinPrompt = PinOutcome (*)(const PinQuestion& question, const std::function<void(std::string& pin)>& use);
void SetPinPrompt(PinPrompt prompt);

PinOutcome AskPin(const PinQuestion& question, const std::function<void(std::string& pin)>& use);

} // namespace lz::crypt::token
