// lzcert sign, encrypt, verify-signature and decrypt: from the command line to the
// message commands' options.
#include "commands.h"
#include "message_commands.h"
#include "tools/common/usage.h"

namespace lzcert {
namespace {

// The options of the message commands; false with a usage error said when two
// encodings are asked for or the content is given twice.
bool MessageOptionsOf(const Arguments& arguments, std::size_t contentOperand, MessageOptions& options)
{
    if (int(arguments.der) + int(arguments.pem) + int(arguments.base64) > 1) {
        lztools::UsageError("lzcert", "--der, --pem and --base64 exclude each other");
        return false;
    }
    if (arguments.textGiven && arguments.operands.size() > contentOperand) {
        lztools::UsageError("lzcert", "the content is --text or a FILE, not both");
        return false;
    }
    options.machine = arguments.machine;
    if (arguments.operands.size() > contentOperand) options.input = arguments.operands[contentOperand];
    options.textGiven = arguments.textGiven;
    options.text = arguments.text;
    if (!arguments.out.empty()) options.output = arguments.out;
    options.encoding = arguments.der      ? MessageEncoding::Der
                       : arguments.base64 ? MessageEncoding::Base64
                                          : MessageEncoding::Pem;
    options.attached = arguments.attached;
    options.digest = arguments.digest;
    options.cipher = arguments.cipher;
    return true;
}

// STORE SHA1 [FILE]: the certificate, then what to do with it.
int WithCertificate(const Arguments& arguments, int (*run)(const MessageOptions&, PCCERT_CONTEXT))
{
    if (arguments.operands.size() < 2 || arguments.operands.size() > 3) return kUsage;
    MessageOptions options;
    if (!MessageOptionsOf(arguments, 2, options)) return kUsageSaid;
    NamedCertificate named;
    if (int result = 0; !FindNamedCertificate(arguments, false, named, result)) return result;
    const lz::CertContextPtr& found = named.certificate;
    return run(options, found.get());
}

} // namespace

int Sign(const Arguments& arguments) { return WithCertificate(arguments, SignContent); }
int Encrypt(const Arguments& arguments) { return WithCertificate(arguments, EncryptContent); }

int VerifySignature(const Arguments& arguments)
{
    if (arguments.operands.empty() || arguments.operands.size() > 2) return kUsage;
    MessageOptions options;
    if (!MessageOptionsOf(arguments, 1, options)) return kUsageSaid;
    return VerifyContent(options, arguments.operands[0], arguments.operands.size() == 2 || arguments.textGiven);
}

int Decrypt(const Arguments& arguments)
{
    if (arguments.operands.size() > 1 || arguments.textGiven) return kUsage;
    MessageOptions options;
    if (!MessageOptionsOf(arguments, 0, options)) return kUsageSaid;
    return DecryptContent(options);
}

} // namespace lzcert
