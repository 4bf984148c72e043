/*
 * Implements an open key as a pair of shared hive and key id, and supplies list-based enumeration
 * for kinds of key that have no indexed lookup of their own. Each HiveKey method passes its id and
 * arguments to the hive, so the key object holds no names or values that could go stale. Open and
 * Create turn the id the hive returns into a further key over the same hive.
 */
#include "platform/base/lasterror.h"
#include "platform/registry/key.h"

namespace lz::registry {

// Default for keys that can only list: it builds the whole list for one entry, so enumerating n
// subkeys builds it n times. On failure name is left untouched.
LONG Key::SubkeyAt(DWORD index, std::u16string& name)
{
    std::vector<std::u16string> names;
    if (LONG result = SubkeyNames(names)) return result;
    // With 3 subkeys, indexes 0 to 2 succeed and 3 ends the enumeration; an empty key ends it at
    // 0.
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    name = std::move(names[index]);
    return ERROR_SUCCESS;
}

LONG Key::ValueAt(DWORD index, Value& value)
{
    std::vector<Value> values;
    if (LONG result = Values(values)) return result;
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    value = std::move(values[index]);
    return ERROR_SUCCESS;
}

namespace {

class HiveKey final : public Key {
public:
    HiveKey(std::shared_ptr<Hive> hive, KeyId id) : hive_(std::move(hive)), id_(id) {}

    LONG Open(const Path& path, std::shared_ptr<Key>& opened) override
    {
        KeyId found = 0;
        if (LONG result = hive_->Find(id_, path, found)) return result;
        opened = MakeHiveKey(hive_, found);
        return ERROR_SUCCESS;
    }
    LONG Create(const Path& path, std::shared_ptr<Key>& opened, bool& created) override
    {
        KeyId key = 0;
        if (LONG result = hive_->Create(id_, path, key, created)) return result;
        opened = MakeHiveKey(hive_, key);
        return ERROR_SUCCESS;
    }
    LONG QueryValue(std::u16string_view name, Value& value) override { return hive_->QueryValue(id_, name, value); }
    LONG SetValue(std::u16string_view name, DWORD type, std::span<const BYTE> data) override
    {
        return hive_->SetValue(id_, name, type, data);
    }
    LONG DeleteValue(std::u16string_view name) override { return hive_->DeleteValue(id_, name); }
    LONG DeleteKey(const Path& path, bool wholeTree) override { return hive_->DeleteKey(id_, path, wholeTree); }
    LONG DeleteContents() override { return hive_->DeleteContents(id_); }
    LONG SubkeyNames(std::vector<std::u16string>& names) override { return hive_->SubkeyNames(id_, names); }
    LONG Values(std::vector<Value>& values) override { return hive_->Values(id_, values); }
    // These two override the list-based defaults, so the hive itself looks up the entry at index.
    LONG SubkeyAt(DWORD index, std::u16string& name) override { return hive_->SubkeyAt(id_, index, name); }
    LONG ValueAt(DWORD index, Value& value) override { return hive_->ValueAt(id_, index, value); }

private:
    // Shared ownership keeps the hive alive for as long as a key opened from it exists.
    std::shared_ptr<Hive> hive_;
    KeyId id_;
};

} // namespace

std::shared_ptr<Key> MakeHiveKey(std::shared_ptr<Hive> hive, KeyId id)
{
    return std::make_shared<HiveKey>(std::move(hive), id);
}

} // namespace lz::registry
