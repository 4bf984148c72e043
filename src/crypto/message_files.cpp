/*
 * Moves files through signing, encryption and decryption in pieces. Each file function joins a
 * FilePieces source and sink to one stream call, and the sink feeds a MessageFileWriter, which
 * turns bytes into text where the options ask for it. A callback that meets a file failure keeps
 * the exception and returns false; the stream call then fails, and RaiseFileFailure has to run
 * before the platform's error is reported. The output takes the destination's place only in
 * finish, so that call comes last and only after success.
 */
#include "src/crypto/message_files.h"

#include "platform/base/lasterror.h"
#include "src/crypto/envelope.h"
#include "src/foundation/base64.h"
#include "src/foundation/exception.h"
#include "src/foundation/hex.h"

#include <algorithm>
#include <cerrno>
#include <memory>

namespace lz {
namespace {

// Whole groups of three bytes, so that the pieces' Base64 joins into the whole's.
constexpr std::size_t kTextPiece = std::size_t{3} * 64 * 1024;
// Characters of encoded text that DecodingReader takes from the file at a time; Reader has no
// buffer and reads straight into the caller's.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

} // namespace

MessageFileWriter::MessageFileWriter(std::string_view path, FileReaders readers, OptionFlags opt)
    : path_(path), readers_(readers), base64_((opt & option::OUTPUT_BASE64) != 0),
      hex_(!base64_ && (opt & option::OUTPUT_HEX) != 0)
{
    // Sized once for the largest piece that write passes on, because put encodes into it without
    // checking the room: 196,608 bytes make 262,144 Base64 characters, and hexadecimal needs more.
    if (base64_ || hex_) text_.resize(std::max(Base64EncodedLength(kTextPiece), HexEncodedLength(kTextPiece)));
}

OutputFile& MessageFileWriter::file()
{
    try {
        if (!file_) file_.emplace(path_, readers_);
    } catch (const FileException& failure) {
        // The file is opened late, so a failure to open it can surface in the middle of a message;
        // it is converted just as a failed write is.
        throw OutputFileFailure(failure);
    }
    return *file_;
}

void MessageFileWriter::put(std::span<const BYTE> bytes)
{
    std::size_t length = 0;
    if (base64_) {
        Base64EncodeInto(bytes, text_.data());
        length = Base64EncodedLength(bytes.size());
    } else {
        HexEncodeInto(bytes, text_.data());
        length = HexEncodedLength(bytes.size());
    }
    try {
        file().write(text_.data(), length);
    } catch (const OutputFileFailure&) {
        // file() may have converted the failure already, and OutputFileFailure is itself a
        // FileException, so without this clause the next one would wrap it a second time.
        throw;
    } catch (const FileException& failure) {
        throw OutputFileFailure(failure);
    }
}

void MessageFileWriter::write(const BYTE* bytes, std::size_t size)
{
    if (!base64_ && !hex_) {
        OutputFile& out = file();
        try {
            out.write(bytes, size);
        } catch (const FileException& failure) {
            throw OutputFileFailure(failure);
        }
        return;
    }
    if (base64_) {
        // Below 3 said out loud: the Release build cannot see that a full group is put at once.
        while (heldCount_ > 0 && heldCount_ < sizeof held_ && size > 0) {
            // Bytes left from the last call come first. With two held and five arriving, one
            // completes the group, three go out as the next whole group and the last one is held.
            held_[heldCount_++] = *bytes++;
            --size;
            if (heldCount_ == 3) {
                put(held_);
                heldCount_ = 0;
            }
        }
    }
    // Hexadecimal has no groups, so all its bytes count as whole and none is ever held.
    const std::size_t whole = base64_ ? size / 3 * 3 : size;
    for (std::size_t done = 0; done < whole;) {
        const std::size_t piece = std::min(kTextPiece, whole - done);
        put({bytes + done, piece});
        done += piece;
    }
    // Here either the input is used up or nothing was held, so at most two bytes are added and
    // held_ cannot overflow.
    for (std::size_t i = whole; i < size; ++i) held_[heldCount_++] = bytes[i];
}

void MessageFileWriter::finish()
{
    // One or two held bytes become the final, padded Base64 group. This must wait until the end,
    // since padding in the middle would break the joined text.
    if (heldCount_) put({held_, heldCount_});
    heldCount_ = 0;
    // Goes through file() and not file_, so that an empty output still creates its file.
    OutputFile& out = file();
    try {
        out.commit();
    } catch (const FileException& failure) {
        throw OutputFileFailure(failure);
    }
}

MessageSource FilePieces::Reader(File& file, std::uint64_t size)
{
    // The count of bytes left lives in the callable, while the file and this object are only
    // referred to and must outlive the stream call.
    return [this, &file, left = size](BYTE* into, std::size_t wanted, std::size_t& read) mutable {
        read = 0;
        try {
            // A file that has grown since its size was taken is cut off at that size, which is the
            // length the stream call was given.
            wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, left));
            // Success with read at 0 is how a source says that it has ended.
            if (wanted == 0) return true;
            read = file.read(into, wanted);
            if (file.failed()) file.raiseFailure("Failed to read file ");
            if (read == 0) {
                // Shorter now than when it was opened.
                errno = EIO;
                file.raiseFailure("Failed to read file ");
            }
            left -= read;
            return true;
        } catch (const FileException&) {
            failure_ = std::current_exception();
            return false;
        }
    };
}

MessageSource FilePieces::DecodingReader(File& file, OptionFlags opt)
{
    if (!(opt & (option::INPUT_BASE64 | option::INPUT_HEX))) return Reader(file, file.size());
    // What has to last between calls: the decoder's position within the text, and the decoded
    // bytes from at onwards that have not been handed out yet.
    struct Text {
        bool base64 = false;
        Base64StoppingDecoder base64Decoder;
        HexStreamDecoder hexDecoder;
        std::vector<char> text = std::vector<char>(kReadPiece);
        std::vector<BYTE> decoded;
        std::size_t at = 0;
        bool ended = false;
    };
    // Shared, so that a copy of the callable carries on from the same position.
    auto state = std::make_shared<Text>();
    state->base64 = (opt & option::INPUT_BASE64) != 0;
    state->decoded.reserve(std::max(Base64StoppingDecoder::Capacity(kReadPiece), HexStreamDecoder::Capacity(kReadPiece)));
    return [this, &file, state](BYTE* into, std::size_t wanted, std::size_t& read) {
        read = 0;
        Text& t = *state;
        try {
            // A loop, because a piece may decode to nothing, such as a lone character that
            // completes no group, and returning 0 bytes then would pass for the end.
            while (t.at == t.decoded.size()) {
                if (t.ended) return true;
                const std::size_t got = file.read(t.text.data(), t.text.size());
                if (file.failed()) file.raiseFailure("Failed to read file ");
                const std::string_view piece(t.text.data(), got);
                // Room for the most this piece can yield, cut below to what it did yield.
                t.decoded.resize(t.base64 ? Base64StoppingDecoder::Capacity(got) : HexStreamDecoder::Capacity(got));
                const std::size_t count =
                    t.base64 ? t.base64Decoder.Decode(piece, t.decoded.data()) : t.hexDecoder.Decode(piece, t.decoded.data());
                t.decoded.resize(count);
                t.at = 0;
                // Only noted here: the bytes just decoded are still handed out before the loop
                // above acts on it.
                t.ended = got == 0 || (t.base64 ? t.base64Decoder.Ended() : t.hexDecoder.Ended());
            }
            // Ten decoded bytes asked for four at a time go out as 4, 4 and 2 before more text is
            // read.
            read = std::min(wanted, t.decoded.size() - t.at);
            std::copy_n(t.decoded.data() + t.at, read, into);
            t.at += read;
            return true;
        } catch (const FileException&) {
            failure_ = std::current_exception();
            return false;
        }
    };
}

MessageSink FilePieces::Sink(MessageFileWriter& writer)
{
    return [this, &writer](const BYTE* bytes, std::size_t size) {
        try {
            writer.write(bytes, size);
            return true;
        } catch (const FileException&) {
            // current_exception keeps the thrown type, so an OutputFileFailure is still one when
            // it is raised again.
            failure_ = std::current_exception();
            return false;
        }
    };
}

void FilePieces::RaiseFileFailure() const
{
    // Returns quietly when no file failed, and the caller then reports the platform's error.
    if (failure_) std::rethrow_exception(failure_);
}

DWORD SignFileTo(PCCERT_CONTEXT certificate, std::string_view source, std::string_view destination, OptionFlags opt,
                 const IssuerLookup& findIssuer)
{
    File input(source, "rb");
    const std::uint64_t size = input.size();
    MessageFileWriter writer(destination, FileReaders::Everyone, opt);
    FilePieces pieces;
    DWORD error = SignPieces(certificate, size, pieces.Reader(input, size), opt, findIssuer, pieces.Sink(writer));
    // Only this error of an attached signing earns a second try; after a file failure the kept
    // exception is raised below instead.
    if (error == ERROR_NOT_SUPPORTED && !pieces.FileFailed() && (opt & option::INNER_CONTENT)) {
        // Lengths that are known only once signed: the content in one piece, as before.
        const ByteBuffer content = ReadWholeFile(source);
        ByteBuffer signedMessage;
        error = SignBytes(certificate, content.bytes(), opt, findIssuer, signedMessage);
        if (!error) writer.write(signedMessage.data(), signedMessage.size());
    }
    if (error) {
        pieces.RaiseFileFailure();
        return error;
    }
    writer.finish();
    return 0;
}

bool EncryptFileTo(std::span<const PCCERT_CONTEXT> recipients, File& input, std::string_view destination,
                   OptionFlags opt)
{
    const std::uint64_t size = input.size();
    MessageFileWriter writer(destination, FileReaders::Everyone, opt);
    FilePieces pieces;
    const CRYPT_ENCRYPT_MESSAGE_PARA para = EncryptParameters();
    if (!EncryptMessageStream(&para, static_cast<DWORD>(recipients.size()), recipients.data(), size,
                              pieces.Reader(input, size), pieces.Sink(writer))) {
        pieces.RaiseFileFailure();
        return false;
    }
    writer.finish();
    return true;
}

bool FindFileRecipients(HCERTSTORE store, File& input, OptionFlags opt, std::vector<CertContextPtr>& recipients)
{
    // An earlier pass over the same open file, such as a search before a decryption, leaves it at
    // another position.
    input.rewind();
    FilePieces pieces;
    const CRYPT_DECRYPT_MESSAGE_PARA para = DecryptParameters(store);
    if (FindMessageRecipients(&para, pieces.DecodingReader(input, opt), recipients)) return true;
    pieces.RaiseFileFailure();
    return false;
}

bool DecryptFileTo(HCERTSTORE store, File& input, std::string_view destination, OptionFlags opt)
{
    input.rewind();
    // The plaintext as decrypted, whatever the output bits say; for its owner alone.
    MessageFileWriter writer(destination, FileReaders::Owner, 0);
    FilePieces pieces;
    const CRYPT_DECRYPT_MESSAGE_PARA para = DecryptParameters(store);
    // Plaintext may already have reached the writer when this fails; without finish it does not
    // replace the destination.
    if (!DecryptMessageStream(&para, pieces.DecodingReader(input, opt), pieces.Sink(writer), nullptr)) {
        pieces.RaiseFileFailure();
        return false;
    }
    writer.finish();
    return true;
}

} // namespace lz
