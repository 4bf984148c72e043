// The tool's commands. Each prints its result on standard output, or a message on
// standard error, and returns the exit status (0 or 1).
#pragma once

#include <optional>
#include <string>

#include "tools/lzreg/key_argument.h"

namespace lzreg {

struct ValueArgument {
    std::optional<std::u16string> name; // empty text: the default value
    std::optional<std::string> type;
    std::optional<std::string> data;
};

int Query(const KeyArgument& key, const std::optional<std::u16string>& valueName);
int Add(const KeyArgument& key, const ValueArgument& value);
int Delete(const KeyArgument& key, const std::optional<std::u16string>& valueName);
int Export(const KeyArgument& key);

// "lzreg: error: what: the platform's reason (number)" on standard error; returns 1.
int Fail(const std::string& what, LONG status);

} // namespace lzreg
