/*
 * Runs a common file dialog driven by a table row that fixes its kind, owner, title, filter, flags
 * and buffer size. PickFile sends ImportOpen down the wide path and the other profiles down the
 * narrow one, which alone retries after a too-small buffer. Both return a PickedFile, where a
 * dialog that was not accepted counts as cancelled when its error code is 0 and as failed
 * otherwise. PickedPathResult turns such an outcome into an HRESULT and a BSTR.
 */
#include "src/consent/file_picker.h"

#include "platform/ui/file_dialog.h"
#include "src/consent/host_guard.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/error_report.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace lz {
namespace {

enum class Kind { Open, Save };
enum class Owner { OwnerWindow, Foreground };

struct ProfileRow {
    Kind kind;
    Owner owner;
    const char16_t* title; // null: the platform's own title
    bool backupFilter;
    DWORD flags;
    // Bytes (units for the wide profile) offered to the dialog; the enrollment
    // profiles keep room for the passed name beyond them.
    DWORD offered;
    // Adds the name's length on top of offered when the buffer is allocated; the dialog is still
    // told only offered.
    bool roomForName;
};

constexpr DWORD kSaveFlags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOREADONLYRETURN | OFN_ENABLESIZING;
constexpr DWORD kOpenFlags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_ENABLESIZING;
constexpr DWORD kSignOpenFlags = OFN_FILEMUSTEXIST | OFN_ENABLESIZING;
static_assert(kSaveFlags == 0x808802 && kOpenFlags == 0x801004 && kSignOpenFlags == 0x801000);

constexpr char16_t kFilterDescription[] = u"证书备份文件(*.pfx;*.p12)";
constexpr char16_t kFilterPattern[] = u"*.pfx;*.p12";
constexpr char16_t kDefaultExtension[] = u"pfx";

// Indexed by the enumerator's value, so a profile added to FileProfile needs its row at the same
// position in the table.
const ProfileRow& RowOf(FileProfile profile)
{
    static constexpr ProfileRow kRows[] = {
        /* BackupSave */ {Kind::Save, Owner::OwnerWindow, u"保存证书", true, kSaveFlags, 256, false},
        /* EnrollSave */ {Kind::Save, Owner::OwnerWindow, u"备份证书", true, kSaveFlags, 256, true},
        /* EnrollOpen */ {Kind::Open, Owner::OwnerWindow, u"选择证书文件", true, kOpenFlags, 256, true},
        /* ImportOpen */ {Kind::Open, Owner::Foreground, u"选择证书文件", true, kOpenFlags, 260, false},
        /* SignOpen */ {Kind::Open, Owner::Foreground, nullptr, false, kSignOpenFlags, 256, false},
    };
    return kRows[static_cast<std::size_t>(profile)];
}

HWND OwnerOf(const ProfileRow& row)
{
    return row.owner == Owner::OwnerWindow ? OwnerWindow() : GetForegroundWindow();
}

// The one-entry filter: description, pattern, each ended by a zero, then a zero.
template <class Text>
Text Filter(const Text& description, const Text& pattern)
{
    Text filter = description;
    filter.push_back(0);
    filter.append(pattern);
    filter.push_back(0);
    filter.push_back(0);
    return filter;
}

// Places the name, terminated, at the start of the buffer, cut short when the
// buffer cannot hold it. A name longer than what the dialog is offered stays
// unterminated there, and the dialog refuses it.
void PlaceName(std::vector<char>& buffer, std::string_view name)
{
    // Zeroing first and copying at most size minus one bytes leaves the last byte zero. The buffer
    // must not be empty, or that subtraction would wrap.
    std::fill(buffer.begin(), buffer.end(), '\0');
    const std::size_t count = std::min(name.size(), buffer.size() - 1);
    std::copy_n(name.begin(), count, buffer.begin());
}

PickedFile ShowNarrow(const ProfileRow& row, std::string_view initialName)
{
    // The dialog structure holds pointers into these strings, so they must live until the last
    // call.
    const std::string title = row.title ? NarrowAnsiText(row.title) : std::string();
    const std::string filter =
        row.backupFilter ? Filter(NarrowAnsiText(kFilterDescription), NarrowAnsiText(kFilterPattern)) : std::string();
    const std::string extension = NarrowAnsiText(kDefaultExtension);

    // The buffer always holds the name and its terminator; no name overruns it.
    const std::size_t size = row.roomForName ? initialName.size() + row.offered
                                             : std::max<std::size_t>(row.offered, initialName.size() + 1);
    // With 256 offered, a 10-byte name gives 266 bytes where the row keeps room for it and 256
    // where it does not; a 300-byte name gives 556 and 301.
    std::vector<char> buffer(size);
    PlaceName(buffer, initialName);

    OPENFILENAMEA dialog{};
    dialog.hwndOwner = OwnerOf(row);
    dialog.lpstrFilter = row.backupFilter ? filter.c_str() : nullptr;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = row.offered;
    dialog.lpstrTitle = row.title ? title.c_str() : nullptr;
    dialog.Flags = row.flags;
    dialog.lpstrDefExt = extension.c_str();

    // Captures by reference, so the second call sees the new buffer and size set below.
    auto show = [&] { return row.kind == Kind::Save ? GetSaveFileNameA(&dialog) : GetOpenFileNameA(&dialog); };
    PickedFile picked;
    BOOL chosen = show();
    DWORD error = chosen ? 0 : CommDlgExtendedError();
    if (!chosen && error == FNERR_BUFFERTOOSMALL) {
        // The first two bytes hold the size the dialog needs.
        const auto needed = static_cast<DWORD>(static_cast<unsigned char>(buffer[0]) |
                                               (static_cast<unsigned char>(buffer[1]) << 8));
        // Stored bytes 0x2C and 0x01 read as 0x012C, which is 300. Taking the larger of that and
        // the present size keeps the buffer from shrinking.
        buffer.assign(std::max<std::size_t>(needed, buffer.size()), '\0');
        // The dialog has overwritten the start of the name with the size, so the name is placed
        // again; assign may also have moved the storage, hence the new pointer.
        PlaceName(buffer, initialName);
        dialog.lpstrFile = buffer.data();
        dialog.nMaxFile = static_cast<DWORD>(buffer.size());
        picked.shownTwice = true;
        chosen = show();
        error = chosen ? 0 : CommDlgExtendedError();
    }
    if (chosen) {
        picked.outcome = PickedFile::Outcome::Chosen;
        picked.path.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
        return picked;
    }
    picked.outcome = error == 0 ? PickedFile::Outcome::Cancelled : PickedFile::Outcome::Failed;
    picked.error = error;
    return picked;
}

PickedFile ShowWide(const ProfileRow& row, std::string_view initialName)
{
    const std::u16string filter = Filter(std::u16string(kFilterDescription), std::u16string(kFilterPattern));
    std::vector<char16_t> buffer(row.offered, u'\0');
    const Bstr name = WidenAnsi(std::string(initialName).c_str());
    // With 260 units at most 259 are copied, so the last stays zero; a longer name is cut.
    std::copy_n(name.view().begin(), std::min<std::size_t>(name.view().size(), buffer.size() - 1), buffer.begin());

    OPENFILENAMEW dialog{};
    dialog.hwndOwner = OwnerOf(row);
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = row.offered;
    dialog.lpstrTitle = row.title;
    dialog.Flags = row.flags;
    dialog.lpstrDefExt = kDefaultExtension;

    PickedFile picked;
    if (GetOpenFileNameW(&dialog)) {
        picked.outcome = PickedFile::Outcome::Chosen;
        picked.widePath.assign(buffer.begin(), std::find(buffer.begin(), buffer.end(), u'\0'));
        return picked;
    }
    // A buffer too small is an error like any other here.
    picked.error = CommDlgExtendedError();
    picked.outcome = picked.error == 0 ? PickedFile::Outcome::Cancelled : PickedFile::Outcome::Failed;
    return picked;
}

} // namespace

PickedFile PickFile(FileProfile profile, std::string_view initialName)
{
    const ProfileRow& row = RowOf(profile);
    return profile == FileProfile::ImportOpen ? ShowWide(row, initialName) : ShowNarrow(row, initialName);
}

// filepath is written only for Chosen, and the caller then owns the BSTR, released from its
// wrapper by detach. The narrow path is the one read, so this fits the profiles that go through
// ShowNarrow.
HRESULT PickedPathResult(const PickedFile& picked, REFCLSID reportingClass, BSTR* filepath)
{
    switch (picked.outcome) {
    case PickedFile::Outcome::Chosen: *filepath = WidenAnsi(picked.path.c_str()).detach(); return S_OK;
    case PickedFile::Outcome::Cancelled: return ReportUserCanceled(reportingClass);
    case PickedFile::Outcome::Failed: break;
    }
    return ResultFromPlatformError(picked.error);
}

} // namespace lz
