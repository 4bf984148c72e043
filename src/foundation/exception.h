// Failures raised inside a member and turned into result codes at its boundary.
#pragma once

#include "platform/base/types.h"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace lz {

// A type name, a message and the calling thread's stack at construction. The
// platform's last error is the same after construction as before it, so a catcher
// reads the error of the failure and not one left by recording the stack.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Exception("Exception", std::move(message)) {}

    const std::string& typeName() const { return typeName_; }
    const std::string& message() const { return message_; }
    const std::vector<void*>& trace() const { return trace_; }
    // The last error when the exception was made.
    DWORD lastError() const { return lastError_; }
    const char* what() const noexcept override { return message_.c_str(); }

protected:
    Exception(std::string typeName, std::string message);

private:
    std::string typeName_;
    std::string message_;
    std::vector<void*> trace_;
    DWORD lastError_ = 0;
};

// A failure of the file layer. The message is the failing step's text and the
// path, then ". Reason: " and the C runtime's description of errno; the last
// error is set from errno first (for a path, a missing folder is told apart from
// a missing file).
class FileException : public Exception {
public:
    FileException(std::string_view failure, std::string_view path, std::string_view fileSystemPath = {});
};

} // namespace lz
