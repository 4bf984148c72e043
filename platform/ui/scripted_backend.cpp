// The scripted responder (see scripted.h).
#include "platform/ui/scripted.h"

#include "platform/base/lasterror.h"
#include "platform/ui/backend.h"
#include "platform/ui/dialog_session.h"
#include "platform/base/file_descriptor.h"
#include "platform/ui/messagebox_style.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>

namespace lz::ui::scripted {

namespace {

// An unset variable reads as an empty one, so callers need a single test for both.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Reads at the offset reached so far and leaves the descriptor's own position alone. A read error
// ends the loop like the end of the file does, with what was gathered until then.
std::string ReadAll(int fd)
{
    std::string content;
    char chunk[4096];
    for (;;) {
        const ssize_t got = pread(fd, chunk, sizeof chunk, static_cast<off_t>(content.size()));
        if (got <= 0) return content;
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

// Takes the first answer out of the file, under a lock, so that processes sharing
// the file take the answers one after another.
std::optional<std::string> TakeAnswerFromFile(const std::string& path)
{
    // Opened for writing too, because taking an answer rewrites the file. The exclusive lock is
    // taken before the read and covers the rewrite, so two processes going through here cannot
    // take the same line. A file that cannot be opened counts as no answer.
    const FileDescriptor file(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!file || flock(file.get(), LOCK_EX) != 0) return std::nullopt;

    const std::string content = ReadAll(file.get());
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        // next is where the following line starts, or the end of the content when the last line
        // has no line feed. With "# a\n6\n7" the comment is skipped, start becomes 4, the line is
        // "6", next is 6 and "7" is left over.
        const std::size_t next = end == std::string::npos ? content.size() : end + 1;
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        const auto first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] != '#') {
            // Only what follows the taken line is kept, so comments and blank lines above it leave
            // the file as well.
            const std::string rest = content.substr(next);
            // Truncating first matters because the rest is shorter than the old content, whose
            // tail would otherwise remain. If the rewrite fails, the answer is still used and the
            // failure is reported on stderr.
            if (ftruncate(file.get(), 0) != 0 ||
                (!rest.empty() && pwrite(file.get(), rest.data(), rest.size(), 0) != static_cast<ssize_t>(rest.size())))
                std::fprintf(stderr, "lzplatform: cannot take an answer out of %s\n", path.c_str());
            return line;
        }
        start = next;
    }
    // Nothing but blanks and comments: the file stays as it was.
    return std::nullopt;
}

void AppendToLog(const std::string& path, const ShownRecord& record)
{
    // O_APPEND places each write at the current end of the file, whichever process wrote last. A
    // failure is reported on stderr and does not change the box's answer.
    const FileDescriptor log(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    const std::string line = RecordJson(record) + "\n";
    // One write per record keeps the lines of several processes whole.
    if (!log || write(log.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::fprintf(stderr, "lzplatform: cannot append to LZ_UI_LOG %s\n", path.c_str());
}

// Plays the user from a queue of answers and keeps a record of what was asked for. One
// non-recursive mutex guards the queue, the records and the foreground. TakeAnswer expects the
// caller to hold it, while NextAnswer and Keep lock it themselves and must be called without it.
class Responder final : public Backend {
public:
    std::string_view Name() const override { return "scripted"; }

    int ShowMessageBox(const MessageBoxRequest& request) override
    {
        // Held for the whole box, which runs no foreign callbacks; hence TakeAnswer below, since
        // NextAnswer would lock the same mutex twice.
        std::lock_guard lock(mutex_);
        ShownRecord record;
        record.kind = "messagebox";
        record.owner = request.owner;
        record.caption = std::u16string(request.caption);
        record.text = std::u16string(request.text);
        record.style = request.style;
        // The reason given when no answer is queued; a line that does not parse changes it to
        // ERROR_INVALID_DATA. In both cases the answer stays 0.
        DWORD error = ERROR_NOT_SUPPORTED;
        if (const auto line = TakeAnswer()) {
            if (const auto answer = ParseAnswer(*line)) {
                record.answer = *answer;
            } else {
                std::fprintf(stderr, "lzplatform: scripted answer \"%s\" is no answer of a message box\n", line->c_str());
                error = ERROR_INVALID_DATA;
            }
        }
        if (record.answer == 0) SetLastError(error);

        // Logged before the move below empties the record; the return value is therefore read from
        // the stored copy.
        if (const std::string log = Environment("LZ_UI_LOG"); !log.empty()) AppendToLog(log, record);
        records_.push_back(std::move(record));
        return records_.back().answer;
    }

    // Dialog procedures and the checks of file dialogs may show boxes: the lock is
    // held only while an answer is taken or a record kept.
    INT_PTR RunDialog(DialogSession& session) override
    {
        ShownRecord record;
        record.kind = "dialog";
        record.owner = session.Owner();
        record.caption = session.Template().caption;
        record.templateId = session.TemplateId();

        // A pretended place on the screen, so that screen and client coordinates differ.
        session.SetClientOrigin(100, 50);
        // Stands until the dialog has really ended, so running out of answers or meeting an
        // unreadable one returns -1.
        INT_PTR result = -1;
        DWORD error = ERROR_NOT_SUPPORTED;
        // Taken before the session starts: with nothing queued, the dialog is neither initialized
        // nor painted.
        auto answer = NextAnswer();
        if (answer) {
            session.Initialize();
            // Initialization may already end the dialog. The loop is then skipped and the answer
            // taken above is used up without effect.
            if (!session.Ended()) session.Paint();
            while (!session.Ended() && answer) {
                // Tested before ParseAnswer, because "close" stands for the close box and has no
                // control id.
                if (EqualsIgnoringCase(Trimmed(*answer), "close")) {
                    session.Close();
                } else if (const auto id = ParseAnswer(*answer)) {
                    session.Command(*id);
                } else {
                    std::fprintf(stderr, "lzplatform: scripted answer \"%s\" is no command of a dialog\n", answer->c_str());
                    error = ERROR_INVALID_DATA;
                    break;
                }
                // Leaves before another answer is taken, so what is still queued serves the next
                // box.
                if (session.Ended()) break;
                session.Paint();
                answer = NextAnswer();
            }
            if (session.Ended()) result = session.Result();
        }
        // A dialog may itself end with -1; the last error is then left as its procedure set it.
        if (result == -1 && !session.Ended()) SetLastError(error);

        // Control texts are read after the run, so the record shows their final state, whereas the
        // caption was read before it.
        const auto& controls = session.Template().controls;
        for (std::size_t i = 0; i < controls.size(); ++i) {
            record.controls.push_back(session.ControlText(i));
            if (controls[i].kind == ControlKind::Edit) record.edits.emplace_back(controls[i].id, session.ControlText(i));
        }
        record.lines = session.LastLines();
        // The record holds an int; the caller gets the full INT_PTR.
        record.answer = static_cast<int>(result);
        Keep(std::move(record));
        return result;
    }

    FileDialogAnswer ShowFileDialog(const FileDialogRequest& request) override
    {
        ShownRecord record;
        record.kind = request.save ? "save" : "open";
        record.owner = request.owner;
        record.caption = request.title;
        record.wide = request.wide;
        for (const auto& filter : request.filters) record.filter.emplace_back(filter.description, filter.pattern);
        record.defaultExtension = request.defaultExtension;
        record.flags = request.flags;
        record.initialName = request.initialName;
        record.bufferSize = request.bufferSize;

        FileDialogAnswer result;
        result.error = 0xFFFF; // CDERR_DIALOGFAILURE: nothing queued
        // The failure code set above also remains when every queued answer was refused.
        while (const auto answer = NextAnswer()) {
            const std::string name(Trimmed(*answer));
            if (EqualsIgnoringCase(name, "cancel")) {
                result.outcome = FileDialogAnswer::Outcome::Cancelled;
                result.error = 0;
                break;
            }
            // The check may show a message box, which takes its answer from the same queue. With
            // "a.pfx", "IDNO", "b.pfx" queued, a question about a.pfx uses up "IDNO"; if that
            // refuses the path, the loop goes on with b.pfx.
            const FileChoice choice = request.check(name);
            if (choice.accepted) {
                result.outcome = FileDialogAnswer::Outcome::Chosen;
                result.path = choice.path;
                result.error = 0;
                break;
            }
        }
        record.path = result.path;
        record.error = result.error;
        Keep(std::move(record));
        return result;
    }

    bool ShowCertificate(const CertificateViewRequest& request) override
    {
        ShownRecord record;
        record.kind = "certificate";
        record.owner = request.owner;
        record.caption = request.title;
        record.fields = request.fields;
        Keep(std::move(record));
        return true;
    }

    HWND ForegroundWindow() override
    {
        switch (CurrentForeground()) {
        case Foreground::Own: return OwnWindow();
        case Foreground::Other: return OtherWindow();
        default: return nullptr;
        }
    }

    // Knows just the two pretended windows. The parent process stands in for another process,
    // being a real one with a different number. For other handles the outputs are not touched.
    bool WindowOwner(HWND window, DWORD& threadId, DWORD& processId) override
    {
        // The main thread of a process has the process's number.
        if (window == OwnWindow()) processId = static_cast<DWORD>(getpid());
        else if (window == OtherWindow()) processId = static_cast<DWORD>(getppid());
        else return false;
        threadId = processId;
        return true;
    }

    // "PIN:digits" enters them, "CANCEL" cancels; without an answer the prompt
    // counts as not shown. The record never holds the PIN.
    void AskPin(const PinRequest& request, PinAnswer& answer) override
    {
        ShownRecord record;
        record.kind = "pin";
        record.caption = request.token;
        record.text = request.program;
        record.site = request.site;
        if (std::optional<std::string> line = NextAnswer()) {
            // A view into line, so line must stay unchanged until the last use of given.
            const std::string_view given = Trimmed(*line);
            // The prefix must be in capitals, while CANCEL is accepted in either case. A bare
            // "PIN:" enters an empty PIN.
            if (given.substr(0, 4) == "PIN:") {
                answer.pin.text().assign(given.substr(4));
                answer.outcome = PinAnswer::Outcome::Entered;
                record.answer = 1;
            } else if (EqualsIgnoringCase(given, "CANCEL")) {
                answer.outcome = PinAnswer::Outcome::Cancelled;
                record.answer = 2;
            } else {
                // Not echoed: the line may well be the PIN without its prefix.
                std::fprintf(stderr, "lzplatform: scripted answer is no answer of a PIN prompt (PIN:digits or CANCEL)\n");
            }
            // Wipes the queue's text once the PIN has been copied out. A plain memset could be
            // optimized away, as the string is destroyed right afterwards.
            explicit_bzero(line->data(), line->size());
        }
        Keep(std::move(record));
    }

    void Queue(std::string answer)
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(answer));
    }

    // Returns a copy made under the lock, so a test can read it while other threads record more
    // boxes.
    std::vector<ShownRecord> Records()
    {
        std::lock_guard lock(mutex_);
        return records_;
    }

    void SetForeground(Foreground foreground)
    {
        std::lock_guard lock(mutex_);
        foreground_ = foreground;
    }

    // Touches this process's state alone: the answer file and the log stay as they are, and the
    // foreground follows the environment again.
    void Reset()
    {
        std::lock_guard lock(mutex_);
        queued_.clear();
        records_.clear();
        foreground_ = Foreground::FromEnvironment;
    }

private:
    // Returns a view into the argument, which must outlive it. For " 6\r\n" the first and last
    // non-blank are both at 1, so the length is 1.
    static std::string_view Trimmed(std::string_view text)
    {
        constexpr std::string_view blanks = " \t\r\n";
        const auto first = text.find_first_not_of(blanks);
        if (first == std::string_view::npos) return {};
        return text.substr(first, text.find_last_not_of(blanks) - first + 1);
    }

    static bool EqualsIgnoringCase(std::string_view a, std::string_view b)
    {
        // Sizes are compared first because std::equal reads as many characters of b as a has. The
        // casts are needed since tolower is undefined for negative char values.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    }

    std::optional<std::string> NextAnswer()
    {
        std::lock_guard lock(mutex_);
        return TakeAnswer();
    }

    // Appends to the log before locking, so the mutex covers just the list. The record comes by
    // value because it is moved into that list.
    void Keep(ShownRecord record)
    {
        if (const std::string log = Environment("LZ_UI_LOG"); !log.empty()) AppendToLog(log, record);
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
    }

    // The caller must hold mutex_. The variable is read again for each answer not found in the
    // queue, so a test may point it to another file between boxes.
    std::optional<std::string> TakeAnswer()
    {
        if (!queued_.empty()) {
            std::string answer = std::move(queued_.front());
            queued_.pop_front();
            return answer;
        }
        const std::string file = Environment("LZ_UI_ANSWERS");
        if (file.empty()) return std::nullopt;
        return TakeAnswerFromFile(file);
    }

    Foreground CurrentForeground()
    {
        std::lock_guard lock(mutex_);
        // A value set by the test wins over the environment, including None, which hides an
        // LZ_UI_FOREGROUND of "own".
        if (foreground_ != Foreground::FromEnvironment) return foreground_;
        const std::string value = Environment("LZ_UI_FOREGROUND");
        return value == "own" ? Foreground::Own : value == "other" ? Foreground::Other : Foreground::None;
    }

    std::mutex mutex_;
    std::deque<std::string> queued_;
    std::vector<ShownRecord> records_;
    Foreground foreground_ = Foreground::FromEnvironment;
};

// The functions below and ScriptedBackend() share this one instance, so answers queued before
// Use() are there when the first box asks.
Responder& TheResponder()
{
    static Responder responder;
    return responder;
}

} // namespace

// The handles are mere tokens and not addresses to read from. They are not zero, because null
// means no window.
HWND OwnWindow() { return reinterpret_cast<HWND>(std::uintptr_t{1}); }
HWND OtherWindow() { return reinterpret_cast<HWND>(std::uintptr_t{2}); }

void Use() { SetActiveBackend(TheResponder()); }
// Queued as text, so a number takes the same path through ParseAnswer as a line of the file.
void QueueAnswer(int answer) { TheResponder().Queue(std::to_string(answer)); }
void QueueAnswer(std::string_view answer) { TheResponder().Queue(std::string(answer)); }
std::vector<ShownRecord> Shown() { return TheResponder().Records(); }
void SetForeground(Foreground foreground) { TheResponder().SetForeground(foreground); }
void Reset() { TheResponder().Reset(); }

} // namespace lz::ui::scripted

namespace lz::ui {

Backend& ScriptedBackend() { return scripted::TheResponder(); }

} // namespace lz::ui
