// Signing, enveloping and opening files a piece at a time: the source is read as
// the message is made and the output goes to an OutputFile that replaces the
// destination only when whole, so memory does not follow the file's size and a
// failure leaves the earlier destination as it was.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/handles.h"
#include "platform/crypt/message/message_streams.h"
#include "src/crypto/signing_core.h"
#include "src/foundation/exception.h"
#include "src/foundation/file.h"
#include "src/foundation/option.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lz {

// A failure to write the output file, told apart from one to read the source,
// which some members report differently.
class OutputFileFailure : public FileException {
public:
    explicit OutputFileFailure(const FileException& failure) : FileException(failure) {}
};

// The message's file form, written to the output file as it comes: Base64 text under
// OUTPUT_BASE64, else hexadecimal under OUTPUT_HEX, else the bytes themselves,
// without terminator or line end (what EncodeOutputForFile gives for the whole).
// The file is opened at the first bytes (or at finish), so a call that fails before
// it has output creates nothing; every failure raises OutputFileFailure.
class MessageFileWriter {
public:
    MessageFileWriter(std::string_view path, FileReaders readers, OptionFlags opt);
    void write(const BYTE* bytes, std::size_t size);
    // The last characters, then the file committed in place of the destination.
    void finish();

private:
    void put(std::span<const BYTE> bytes);
    OutputFile& file();

    std::string path_;
    FileReaders readers_;
    std::optional<OutputFile> file_;
    bool base64_;
    bool hex_;
    BYTE held_[3]{}; // bytes short of a Base64 group
    std::size_t heldCount_ = 0;
    std::vector<char> text_;
};

// The pieces of one file member: a source over an open file and a sink into a
// writer, whose file failures are kept (a platform call cannot carry them) and
// raised again once the call has returned: FileException for the source,
// OutputFileFailure for the output.
class FilePieces {
public:
    // Exactly size bytes of the file; one that ends first fails with EIO.
    MessageSource Reader(File& file, std::uint64_t size);
    // The file's text decoded as DecryptFileEx reads it: Base64 (stopping form) under
    // INPUT_BASE64, else hexadecimal under INPUT_HEX, up to its first zero byte;
    // otherwise its bytes.
    MessageSource DecodingReader(File& file, OptionFlags opt);
    MessageSink Sink(MessageFileWriter& writer);
    // After a platform call failed: raises the file failure met on the way, if any.
    void RaiseFileFailure() const;
    bool FileFailed() const { return failure_ != nullptr; }

private:
    std::exception_ptr failure_;
};

// SignBytes of the file at source, in the file form of opt, to destination (which
// is read by everyone the umask lets). 0, or the platform's error of the signing;
// file failures raise FileException (the source) or OutputFileFailure. A key whose
// signatures vary in length signs an attached file from one buffer.
[[nodiscard]] DWORD SignFileTo(PCCERT_CONTEXT certificate, std::string_view source, std::string_view destination,
                               OptionFlags opt, const IssuerLookup& findIssuer);

// EncryptBytes of the open source file, in the file form of opt, to destination.
// False with the platform's last error; file failures raise FileException.
[[nodiscard]] bool EncryptFileTo(std::span<const PCCERT_CONTEXT> recipients, File& source,
                                 std::string_view destination, OptionFlags opt);

// The certificates of the store that the message in the open file (read from its
// start as DecryptFileEx reads it) is addressed to, as FindRecipients gives them.
// False with the platform's last error; file failures raise FileException.
[[nodiscard]] bool FindFileRecipients(HCERTSTORE store, File& source, OptionFlags opt,
                                      std::vector<CertContextPtr>& recipients);

// DecryptBytes of the message in the open file (read from its start) with a key of
// the store's certificates, the plaintext to destination for its owner alone.
// False with the platform's last error; file failures raise FileException.
[[nodiscard]] bool DecryptFileTo(HCERTSTORE store, File& source, std::string_view destination, OptionFlags opt);

} // namespace lz
