// HKEY_CLASSES_ROOT: HKCU\Software\Classes seen over HKLM\Software\Classes. Reads
// prefer the user's side; writes go to the user's side, so registering a class needs
// no write access to the machine hive.
#include <algorithm>
#include <mutex>
#include <set>

#include "platform/base/lasterror.h"
#include "platform/registry/key.h"

namespace lz::registry {

namespace {

Path Join(const Path& first, const Path& second)
{
    Path joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    return joined;
}

// Paths in the view start below Software\Classes, so the empty path stands for that key itself.
Path BelowClasses(const Path& path) { return Join(Path{u"Software", u"Classes"}, path); }

// Both codes mean that a side has nothing to offer, so the other side decides. A key reported as
// deleted after Locate found it is thereby treated like one that was never there. Other codes are
// real failures.
bool Missing(LONG result) { return result == ERROR_FILE_NOT_FOUND || result == ERROR_KEY_DELETED; }

// The result of a change made on both sides. The user's side decides when it had the
// key or value; otherwise the machine's side does (ERROR_ACCESS_DENIED when only the
// machine has it and may not be written).
LONG Combine(LONG user, LONG machine)
{
    if (user == ERROR_SUCCESS) return ERROR_SUCCESS;
    if (!Missing(user)) return user;
    return Missing(machine) ? static_cast<LONG>(ERROR_FILE_NOT_FOUND) : machine;
}

// A key of the merged view is two hives and a path; it keeps no key ids. Operations look the path
// up on both sides through Locate, then read, merge or change what they found, while enumeration
// by index relies on cached lists checked against the hives' change stamps. A key created or
// deleted on either side is therefore noticed by the next call. Locate succeeds even when neither
// side has the key, so its callers must test Any or Alive themselves.
class ClassesKey final : public Key {
public:
    ClassesKey(std::shared_ptr<Hive> user, std::shared_ptr<Hive> machine, Path path)
        : user_(std::move(user)), machine_(std::move(machine)), path_(std::move(path))
    {
    }

    LONG Open(const Path& path, std::shared_ptr<Key>& opened) override
    {
        const Path target = Join(path_, path);
        Sides sides;
        if (LONG result = Locate(target, sides)) return result;
        // An empty path reopens this very key, so its absence means it was deleted. The root of
        // the view opens regardless.
        if (!sides.Any() && !target.empty())
            return path.empty() ? static_cast<LONG>(ERROR_KEY_DELETED) : MissingOrDeleted();
        opened = MakeClassesKey(user_, machine_, target);
        return ERROR_SUCCESS;
    }

    LONG Create(const Path& path, std::shared_ptr<Key>& opened, bool& created) override
    {
        created = false;
        const Path target = Join(path_, path);
        Sides sides;
        if (LONG result = Locate(target, sides)) return result;
        // A key found on either side is opened as it is, with created left false; a key that only
        // the machine has gets its user-side counterpart when SetValue needs it.
        if (!sides.Any() && !target.empty()) {
            if (path.empty()) return ERROR_KEY_DELETED;
            // ERROR_FILE_NOT_FOUND is the answer wanted here: this key is still there and only the
            // subkey is missing. Anything else ends the call, so a key found deleted gets no new
            // subkey.
            if (LONG result = MissingOrDeleted(); result != ERROR_FILE_NOT_FOUND) return result;
            KeyId key = 0;
            if (LONG result = user_->Create(kRootKeyId, BelowClasses(target), key, created)) return result;
        }
        opened = MakeClassesKey(user_, machine_, target);
        return ERROR_SUCCESS;
    }

    LONG QueryValue(std::u16string_view name, Value& value) override
    {
        Sides sides;
        if (LONG result = Locate(path_, sides)) return result;
        if (!Alive(sides)) return ERROR_KEY_DELETED;
        if (sides.user) {
            const LONG result = user_->QueryValue(sides.user, name, value);
            // Only a missing value falls through to the machine's side. Another failure is
            // returned, so that the machine's value is not passed off as the effective one.
            if (!Missing(result)) return result;
        }
        if (sides.machine) {
            const LONG result = machine_->QueryValue(sides.machine, name, value);
            if (!Missing(result)) return result;
        }
        return ERROR_FILE_NOT_FOUND;
    }

    LONG SetValue(std::u16string_view name, DWORD type, std::span<const BYTE> data) override
    {
        Sides sides;
        if (LONG result = Locate(path_, sides)) return result;
        if (!Alive(sides)) return ERROR_KEY_DELETED;
        KeyId key = sides.user;
        // The key may exist on the machine's side only, or be the view's root with no key behind
        // it yet. Its user-side counterpart is then created to hold this value, and the machine's
        // other values still show through.
        if (!key) {
            bool created = false;
            if (LONG result = user_->Create(kRootKeyId, BelowClasses(path_), key, created)) return result;
        }
        return user_->SetValue(key, name, type, data);
    }

    LONG DeleteValue(std::u16string_view name) override
    {
        Sides sides;
        if (LONG result = Locate(path_, sides)) return result;
        if (!Alive(sides)) return ERROR_KEY_DELETED;
        const LONG user = sides.user ? user_->DeleteValue(sides.user, name) : static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        LONG machine = ERROR_FILE_NOT_FOUND;
        if (sides.machine) {
            Value existing;
            // Looking first separates the two outcomes for a machine hive that is not writable:
            // ERROR_ACCESS_DENIED if the value is there, ERROR_FILE_NOT_FOUND if it is not.
            machine = machine_->QueryValue(sides.machine, name, existing);
            if (machine == ERROR_SUCCESS)
                machine = machine_->Writable() ? machine_->DeleteValue(sides.machine, name)
                                               : static_cast<LONG>(ERROR_ACCESS_DENIED);
        }
        return Combine(user, machine);
    }

    LONG DeleteKey(const Path& path, bool wholeTree) override
    {
        const Path target = Join(path_, path);
        // The view's root cannot be deleted, only emptied with DeleteContents.
        if (target.empty()) return ERROR_ACCESS_DENIED;
        Sides sides;
        if (LONG result = Locate(target, sides)) return result;
        if (!sides.Any()) return path.empty() ? static_cast<LONG>(ERROR_KEY_DELETED) : MissingOrDeleted();
        // Both sides are checked before either is changed, so a key whose subkeys exist only in
        // the machine hive is refused with its user side intact.
        if (!wholeTree) {
            std::u16string first;
            if ((sides.user && user_->SubkeyAt(sides.user, 0, first) == ERROR_SUCCESS) ||
                (sides.machine && machine_->SubkeyAt(sides.machine, 0, first) == ERROR_SUCCESS))
                return ERROR_ACCESS_DENIED;
        }
        const LONG user =
            sides.user ? user_->DeleteKey(sides.user, {}, wholeTree) : static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        LONG machine = ERROR_FILE_NOT_FOUND;
        if (sides.machine)
            machine = machine_->Writable() ? machine_->DeleteKey(sides.machine, {}, wholeTree)
                                           : static_cast<LONG>(ERROR_ACCESS_DENIED);
        return Combine(user, machine);
    }

    LONG DeleteContents() override
    {
        Sides sides;
        if (LONG result = Locate(path_, sides)) return result;
        if (!Alive(sides)) return ERROR_KEY_DELETED;
        // A root that neither hive has is already empty. Without this line Combine would turn the
        // two absences into ERROR_FILE_NOT_FOUND.
        if (!sides.Any()) return ERROR_SUCCESS;
        const LONG user = sides.user ? user_->DeleteContents(sides.user) : static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        LONG machine = ERROR_FILE_NOT_FOUND;
        if (sides.machine)
            machine = machine_->Writable() ? machine_->DeleteContents(sides.machine)
                                           : static_cast<LONG>(ERROR_ACCESS_DENIED);
        return Combine(user, machine);
    }

    LONG SubkeyNames(std::vector<std::u16string>& names) override
    {
        names.clear();
        Sides sides;
        if (LONG result = Locate(path_, sides)) return result;
        if (!Alive(sides)) return ERROR_KEY_DELETED;
        std::vector<std::pair<std::string, std::u16string>> merged;
        std::set<std::string> seen;
        // The user's side goes first, so its spelling is kept when both sides have names with the
        // same folded form.
        for (auto [hive, key] : {std::pair{user_.get(), sides.user}, std::pair{machine_.get(), sides.machine}}) {
            if (!key) continue;
            std::vector<std::u16string> side;
            const LONG result = hive->SubkeyNames(key, side);
            if (Missing(result)) continue;
            if (result != ERROR_SUCCESS) return result;
            for (auto& name : side) {
                std::string folded = FoldedStorage(name);
                if (seen.insert(folded).second) merged.emplace_back(std::move(folded), std::move(name));
            }
        }
        // The same order as one hive gives: by folded name, byte for byte.
        std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& entry : merged) names.push_back(std::move(entry.second));
        return ERROR_SUCCESS;
    }

    LONG Values(std::vector<Value>& values) override
    {
        values.clear();
        Sides sides;
        if (LONG result = Locate(path_, sides)) return result;
        if (!Alive(sides)) return ERROR_KEY_DELETED;
        std::set<std::string> seen;
        // The user's values come first and hide the machine's values of the same folded name.
        // Unlike the subkey names, the result is not sorted: the machine's remaining values follow
        // in the order their hive gives.
        for (auto [hive, key] : {std::pair{user_.get(), sides.user}, std::pair{machine_.get(), sides.machine}}) {
            if (!key) continue;
            std::vector<Value> side;
            const LONG result = hive->Values(key, side);
            if (Missing(result)) continue;
            if (result != ERROR_SUCCESS) return result;
            for (auto& value : side)
                if (seen.insert(FoldedStorage(value.name)).second) values.push_back(std::move(value));
        }
        return ERROR_SUCCESS;
    }

    // Enumeration by index would merge both sides again for every index; the merged
    // lists are kept until either hive changes.
    LONG SubkeyAt(DWORD index, std::u16string& name) override
    {
        // Held from the refresh to the copy, so another thread cannot replace the list in between.
        // SubkeyNames and Values take no lock themselves, which lets Refresh call them with this
        // one held.
        std::lock_guard lock(cacheMutex_);
        if (LONG result = Refresh()) return result;
        if (index >= cachedNames_.size()) return ERROR_NO_MORE_ITEMS;
        name = cachedNames_[index];
        return ERROR_SUCCESS;
    }

    LONG ValueAt(DWORD index, Value& value) override
    {
        std::lock_guard lock(cacheMutex_);
        if (LONG result = Refresh()) return result;
        if (index >= cachedValues_.size()) return ERROR_NO_MORE_ITEMS;
        value = cachedValues_[index];
        return ERROR_SUCCESS;
    }

private:
    using Stamp = std::pair<std::int64_t, std::uint64_t>;

    LONG Refresh()
    {
        // The stamps are read before the lists. A change made while the lists are being built then
        // leaves an older stamp behind, and the next call rebuilds; read afterwards, the stamp
        // would hide that change.
        Stamp user, machine;
        if (LONG result = user_->ChangeStamp(user)) return result;
        if (LONG result = machine_->ChangeStamp(machine)) return result;
        if (cached_ && user == userStamp_ && machine == machineStamp_) return ERROR_SUCCESS;
        // Cleared before the lists are overwritten, so that a failure halfway leaves no mixed
        // lists to be served under the old stamps.
        cached_ = false;
        if (LONG result = SubkeyNames(cachedNames_)) return result;
        if (LONG result = Values(cachedValues_)) return result;
        userStamp_ = user;
        machineStamp_ = machine;
        cached_ = true;
        return ERROR_SUCCESS;
    }

    // The key's id on each side, 0 where that side lacks it.
    struct Sides {
        KeyId user = 0;
        KeyId machine = 0;
        bool Any() const { return user || machine; }
    };

    // The view's root is there even when neither hive has Software\Classes yet.
    bool Alive(const Sides& sides) const { return sides.Any() || path_.empty(); }

    LONG Locate(const Path& path, Sides& sides)
    {
        const Path full = BelowClasses(path);
        for (auto [hive, id] : {std::pair{user_.get(), &sides.user}, std::pair{machine_.get(), &sides.machine}}) {
            KeyId found = 0;
            const LONG result = hive->Find(kRootKeyId, full, found);
            // A side without the key leaves its id untouched, so callers must pass a fresh Sides,
            // whose ids start at 0.
            if (result == ERROR_SUCCESS) *id = found;
            else if (!Missing(result)) return result;
        }
        return ERROR_SUCCESS;
    }

    // A subkey that neither side has: ERROR_FILE_NOT_FOUND while this key is still
    // there, ERROR_KEY_DELETED once it is gone.
    LONG MissingOrDeleted()
    {
        Sides self;
        if (LONG result = Locate(path_, self)) return result;
        return static_cast<LONG>(Alive(self) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
    }

    std::shared_ptr<Hive> user_;
    std::shared_ptr<Hive> machine_;
    Path path_;

    // Guards the cache fields below, which belong to this object alone; a second key on the same
    // path builds its own lists.
    std::mutex cacheMutex_;
    bool cached_ = false;
    Stamp userStamp_, machineStamp_;
    std::vector<std::u16string> cachedNames_;
    std::vector<Value> cachedValues_;
};

} // namespace

// Does not test whether the key exists; Open and Create do so before they call it.
std::shared_ptr<Key> MakeClassesKey(std::shared_ptr<Hive> user, std::shared_ptr<Hive> machine, Path path)
{
    return std::make_shared<ClassesKey>(std::move(user), std::move(machine), std::move(path));
}

} // namespace lz::registry
