// What an open key handle points at: a key of one hive, or a key of the classes view.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/registry/hive.h"

namespace lz::registry {

// The operations behind the Reg* functions, after their arguments were checked.
// Every method returns a platform error number; a key deleted since it was opened
// gives ERROR_KEY_DELETED.
class Key {
public:
    virtual ~Key() = default;

    [[nodiscard]] virtual LONG Open(const Path& path, std::shared_ptr<Key>& opened) = 0;
    [[nodiscard]] virtual LONG Create(const Path& path, std::shared_ptr<Key>& opened, bool& created) = 0;
    [[nodiscard]] virtual LONG QueryValue(std::u16string_view name, Value& value) = 0;
    [[nodiscard]] virtual LONG SetValue(std::u16string_view name, DWORD type, std::span<const BYTE> data) = 0;
    [[nodiscard]] virtual LONG DeleteValue(std::u16string_view name) = 0;
    // path empty: this key itself.
    [[nodiscard]] virtual LONG DeleteKey(const Path& path, bool wholeTree) = 0;
    [[nodiscard]] virtual LONG DeleteContents() = 0;
    [[nodiscard]] virtual LONG SubkeyNames(std::vector<std::u16string>& names) = 0;
    [[nodiscard]] virtual LONG Values(std::vector<Value>& values) = 0;
    [[nodiscard]] virtual LONG SubkeyAt(DWORD index, std::u16string& name);
    [[nodiscard]] virtual LONG ValueAt(DWORD index, Value& value);
};

// A key of one hive, known by its id so that a key deleted and made again under the
// same name is not taken for the old one.
std::shared_ptr<Key> MakeHiveKey(std::shared_ptr<Hive> hive, KeyId id);

// A key of HKEY_CLASSES_ROOT: path below Software\Classes of the user's hive over
// the machine's.
std::shared_ptr<Key> MakeClassesKey(std::shared_ptr<Hive> user, std::shared_ptr<Hive> machine, Path path);

} // namespace lz::registry
