// Signing, verifying, encrypting and decrypting messages from a shell, over the
// platform's message calls that the scripting members use.
#pragma once

#include "platform/crypt/crypt.h"

#include <string>

namespace lzcert {

enum class MessageEncoding { Pem, Der, Base64 };

struct MessageOptions {
    bool machine = false;
    std::string input = "-";   // the content, or the message to open; - is standard input
    bool textGiven = false;    // --text: the content is this text's UTF-8 bytes
    std::string text;
    std::string output = "-";  // --out
    MessageEncoding encoding = MessageEncoding::Pem;
    bool attached = false;     // sign: the content inside the signature
    std::string digest = "sha256";
    std::string cipher = "aes256";
};

// The exit codes: 0, 1 for a failure (said on standard error), 2 for a wrong value.
int SignContent(const MessageOptions& options, PCCERT_CONTEXT signer);
int EncryptContent(const MessageOptions& options, PCCERT_CONTEXT recipient);
// The signature is read from signaturePath; the content from options.input when
// detached is true, else from the signature itself (written to options.output).
int VerifyContent(const MessageOptions& options, const std::string& signaturePath, bool detached);
int DecryptContent(const MessageOptions& options);

} // namespace lzcert
