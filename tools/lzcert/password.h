// Passwords for PKCS#12 files: from a file, or typed on the terminal unechoed.
#pragma once

#include <optional>
#include <string>

namespace lzcert {

// The first line of the file (without its line end). None, with a message in
// error, when it cannot be read.
std::optional<std::string> PasswordFromFile(const std::string& path, std::string& error);

// Asks on the controlling terminal with echo off; with confirm, asks twice and
// insists on the same text. None, with a message, without a terminal or on a
// mismatch.
std::optional<std::string> PasswordFromTerminal(const char* prompt, bool confirm, std::string& error);

// Asks a yes-or-no question on the controlling terminal; true only for an answer
// that starts with y or Y. False without a terminal.
bool ConfirmOnTerminal(const std::string& question);

// Overwrites the text before it is given up.
void Scrub(std::string& text);

} // namespace lzcert
