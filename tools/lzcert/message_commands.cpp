/*
 * Signs, verifies, encrypts and decrypts PKCS#7 messages through CryptoAPI, for options already
 * parsed by the caller. Each operation holds its input and its result whole in memory: content is
 * read, the message call is made, and output is written only once that call has succeeded. Signing
 * and encrypting end in the encoding asked for, while verifying and decrypting begin by bringing
 * their input back to DER. Calls that produce bytes are made twice, first with a null buffer to
 * learn the size, then to fill it. Failures are printed to standard error and returned as a
 * status.
 */
#include "message_commands.h"

#include "certificate_text.h"
#include "message_input.h"

#include "platform/base/bstr.h"
#include "platform/base/error_names.h"
#include "platform/base/file_contents.h"
#include "platform/base/openssl_handles.h"
#include "platform/crypt/message/message_decode.h"
#include "platform/crypt/message/message_envelope.h"
#include "platform/crypt/message/message_signing.h"
#include "platform/crypt/provider/provider_handles.h"

#include <openssl/evp.h>

#include <cstdio>
#include <span>
#include <string_view>

namespace lzcert {
namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
// CryptoAPI takes the certificate and the message encoding as two flags in one value, and the
// calls below are given both.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "lzcert: %s\n", message.c_str());
    return kFailed;
}

// For an option value that is not known: status 2 and a pointer to the help, where Fail gives 1
// for work that was tried and failed.
int WrongValue(const std::string& message)
{
    std::fprintf(stderr, "lzcert: %s (see lzcert --help)\n", message.c_str());
    return kUsage;
}

// A view without a copy: text must outlive the span and stay unchanged in size while it is used.
std::span<const BYTE> Bytes(const std::string& text)
{
    return {reinterpret_cast<const BYTE*>(text.data()), text.size()};
}

bool ReadContent(const MessageOptions& options, std::string& content, std::string& error)
{
    if (options.textGiven) {
        content = options.text;
        return true;
    }
    if (!lz::ReadFileContents(options.input, content, error, true)) return false;
    // Checked on arrival because the size is narrowed to DWORD for the message calls.
    if (content.size() > kLargestContent) {
        error = options.input + " is too large for one message";
        return false;
    }
    return true;
}

bool DecodeMessage(const std::string& path, std::string& der, std::string& error)
{
    std::string given;
    if (!lz::ReadFileContents(path, given, error, true)) return false;
    return DecodeMessageBytes(std::move(given), path == "-" ? "standard input" : path, der, error);
}

std::string Encoded(const std::string& der, MessageEncoding encoding)
{
    if (encoding == MessageEncoding::Der) return der;
    // Base64 makes 4 characters of each started group of 3 bytes, and EVP_EncodeBlock adds a
    // terminating zero, hence the 1. For 100 bytes that is 4 * 34 + 1 = 137; it returns 136,
    // without the zero, and the resize below drops it.
    std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                        reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    base64.resize(static_cast<std::size_t>(written));
    if (encoding == MessageEncoding::Base64) return base64 + "\n";
    // The label both openssl cms and openssl pkcs7 read.
    std::string pem = "-----BEGIN PKCS7-----\n";
    // PEM lines hold 64 characters; substr stops at the end, so 136 characters give lines of 64,
    // 64 and 8.
    for (std::size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + "\n";
    return pem + "-----END PKCS7-----\n";
}

bool Write(const MessageOptions& options, const std::string& bytes, lz::FileReaders readers, std::string& error)
{
    return lz::WriteFileContents(options.output, bytes, readers, error, true);
}

// Names are matched exactly, in lower case; null for an unknown one lets the caller name the
// choices.
const char* DigestIdentifier(const std::string& name)
{
    if (name == "sha256") return szOID_NIST_sha256;
    if (name == "sha384") return szOID_NIST_sha384;
    if (name == "sha512") return szOID_NIST_sha512;
    if (name == "sha1") return szOID_OIWSEC_sha1;
    if (name == "md5") return szOID_RSA_MD5;
    return nullptr;
}

const char* CipherIdentifier(const std::string& name)
{
    if (name == "aes256") return szOID_NIST_AES256_CBC;
    if (name == "aes192") return szOID_NIST_AES192_CBC;
    if (name == "aes128") return szOID_NIST_AES128_CBC;
    if (name == "des3") return szOID_RSA_DES_EDE3_CBC;
    return nullptr;
}

// The content a signed message carries inside; empty for a detached one.
bool InnerContent(const std::string& message, std::string& content, DWORD& failure)
{
    const lz::CryptMessagePtr decoder(CryptMsgOpenToDecode(kEncoding, 0, CMSG_SIGNED, 0, nullptr, nullptr));
    DWORD size = 0;
    // The whole message is fed in one final update, and the tests stop at the first failure. The
    // error is read at once, before the decoder's destructor closes the message and can change it.
    if (!decoder ||
        !CryptMsgUpdate(decoder.get(), Bytes(message).data(), static_cast<DWORD>(message.size()), TRUE) ||
        !CryptMsgGetParam(decoder.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size)) {
        failure = GetLastError();
        return false;
    }
    content.resize(size);
    // Size 0 needs no second call; success with empty content is how VerifyContent learns that
    // nothing is inside.
    if (size && !CryptMsgGetParam(decoder.get(), CMSG_CONTENT_PARAM, 0, content.data(), &size)) {
        failure = GetLastError();
        return false;
    }
    content.resize(size);
    return true;
}

} // namespace

int SignContent(const MessageOptions& options, PCCERT_CONTEXT signer)
{
    // Looked up before any input is read, so a wrong name fails without consuming standard input.
    const char* digest = DigestIdentifier(options.digest);
    if (!digest) return WrongValue("--digest takes sha256, sha384, sha512, sha1 or md5, not " + options.digest);
    std::string content;
    std::string error;
    if (!ReadContent(options, content, error)) return Fail(error);

    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEncoding;
    para.pSigningCert = signer;
    para.HashAlgorithm.pszObjId = const_cast<char*>(digest);
    // The signer's certificate travels along, so a verifier needs nothing else to
    // find it; trusting it is the verifier's business.
    PCCERT_CONTEXT carried[] = {signer};
    para.cMsgCert = 1;
    para.rgpMsgCert = carried;
    const BYTE* parts[] = {Bytes(content).data()};
    const DWORD sizes[] = {static_cast<DWORD>(content.size())};
    const BOOL detached = options.attached ? FALSE : TRUE;
    DWORD size = 0;
    std::string signature;
    // The first call, without a buffer, only sets size. The second may need less than that, so the
    // string is cut to the final size; a failed second call sets size to 0, which joins both
    // failures in one test.
    if (CryptSignMessage(&para, detached, 1, parts, sizes, nullptr, &size)) {
        signature.resize(size);
        if (!CryptSignMessage(&para, detached, 1, parts, sizes, reinterpret_cast<BYTE*>(signature.data()), &size))
            size = 0;
    }
    if (signature.empty() || size == 0)
        return Fail("cannot sign with " + Sha1Text(signer) + ": " + ErrorText(GetLastError()));
    signature.resize(size);
    if (!Write(options, Encoded(signature, options.encoding), lz::FileReaders::Everyone, error)) return Fail(error);
    return 0;
}

int VerifyContent(const MessageOptions& options, const std::string& signaturePath, bool detached)
{
    std::string signature;
    std::string error;
    if (!DecodeMessage(signaturePath, signature, error)) return Fail(error);
    if (signature.size() > kLargestContent) return Fail(signaturePath + " is too large for one message");
    std::string content;
    if (detached) {
        if (!ReadContent(options, content, error)) return Fail(error);
    } else {
        DWORD failure = 0;
        if (!InnerContent(signature, content, failure))
            return Fail("cannot read the signature " + signaturePath + ": " + ErrorText(failure));
        if (content.empty()) return Fail("the signature holds no content: name the signed FILE or give --text");
    }
    CRYPT_VERIFY_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = kEncoding;
    const BYTE* parts[] = {Bytes(content).data()};
    const DWORD sizes[] = {static_cast<DWORD>(content.size())};
    PCCERT_CONTEXT found = nullptr;
    // One call serves both kinds: for an attached signature the content taken out by InnerContent
    // is passed as if it had come from a separate file. The 0 selects the first signer.
    if (!CryptVerifyDetachedMessageSignature(&para, 0, Bytes(signature).data(), static_cast<DWORD>(signature.size()),
                                             1, parts, sizes, &found))
        return Fail("the signature does not verify: " + ErrorText(GetLastError()));
    // The call hands over a context the caller must free; owning it here covers the early return
    // below.
    const lz::CertContextPtr signerCertificate(found);
    // The content of an attached signature goes where --out says; the verdict to
    // standard error then, so the two never mix.
    if (!detached && options.output != "-") {
        // Nothing is written before the signature has verified, so a bad one leaves no content
        // behind.
        if (!Write(options, content, lz::FileReaders::Everyone, error)) return Fail(error);
    } else if (!detached) {
        std::fwrite(content.data(), 1, content.size(), stdout);
    }
    std::FILE* verdict = detached ? stdout : stderr;
    std::fprintf(verdict, "good signature by %s  %s\n", Sha1Text(signerCertificate.get()).c_str(),
                 SubjectText(signerCertificate.get()).c_str());
    return 0;
}

int EncryptContent(const MessageOptions& options, PCCERT_CONTEXT recipient)
{
    const char* cipher = CipherIdentifier(options.cipher);
    if (!cipher) return WrongValue("--cipher takes aes256, aes192, aes128 or des3, not " + options.cipher);
    std::string content;
    std::string error;
    if (!ReadContent(options, content, error)) return Fail(error);
    CRYPT_ENCRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEncoding;
    para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(cipher);
    const PCCERT_CONTEXT recipients[] = {recipient};
    DWORD size = 0;
    std::string envelope;
    // Sized and filled in two calls as in SignContent, with size 0 marking a failure of the
    // second.
    if (CryptEncryptMessage(&para, 1, recipients, Bytes(content).data(), static_cast<DWORD>(content.size()), nullptr,
                            &size)) {
        envelope.resize(size);
        if (!CryptEncryptMessage(&para, 1, recipients, Bytes(content).data(), static_cast<DWORD>(content.size()),
                                 reinterpret_cast<BYTE*>(envelope.data()), &size))
            size = 0;
    }
    if (envelope.empty() || size == 0)
        return Fail("cannot encrypt to " + Sha1Text(recipient) + ": " + ErrorText(GetLastError()));
    envelope.resize(size);
    if (!Write(options, Encoded(envelope, options.encoding), lz::FileReaders::Everyone, error)) return Fail(error);
    return 0;
}

int DecryptContent(const MessageOptions& options)
{
    std::string envelope;
    std::string error;
    if (!DecodeMessage(options.input, envelope, error)) return Fail(error);
    if (envelope.size() > kLargestContent) return Fail(options.input + " is too large for one message");
    const DWORD location = options.machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    // Read-only and existing only: decrypting needs the store to find a certificate with its key
    // and must not create an empty MY as a side effect.
    lz::CertStorePtr personal(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                            location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, u"MY"));
    if (!personal) return Fail("cannot open store MY: " + ErrorText(GetLastError()));
    HCERTSTORE stores[] = {personal.get()};
    // Positional: structure size, encoding, the number of stores and the array, which must live
    // until both calls are done.
    const CRYPT_DECRYPT_MESSAGE_PARA para{sizeof(CRYPT_DECRYPT_MESSAGE_PARA), kEncoding, 1, stores};
    DWORD size = 0;
    std::string plaintext;
    bool opened = CryptDecryptMessage(&para, Bytes(envelope).data(), static_cast<DWORD>(envelope.size()), nullptr,
                                      &size, nullptr);
    if (opened) {
        plaintext.resize(size);
        opened = CryptDecryptMessage(&para, Bytes(envelope).data(), static_cast<DWORD>(envelope.size()),
                                     reinterpret_cast<BYTE*>(plaintext.data()), &size, nullptr);
    }
    if (!opened) return Fail("cannot decrypt " + (options.input == "-" ? std::string("standard input") : options.input) +
                             ": " + ErrorText(GetLastError()));
    // The first size can be larger than the plaintext, since padding is only removed on
    // decryption; the real length comes with the second call.
    plaintext.resize(size);
    // Owner, where the other commands use Everyone: this output is what the envelope kept secret.
    if (!Write(options, plaintext, lz::FileReaders::Owner, error)) return Fail(error);
    return 0;
}

} // namespace lzcert
