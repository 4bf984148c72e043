// The registry functions with UTF-16 arguments already checked for presence; the
// W and A entry points both come down to these.
#pragma once

#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "platform/base/lasterror.h"
#include "platform/base/member_guard.h"
#include "platform/registry/hive.h"
#include "platform/registry/registry.h"

namespace lz::registry {

[[nodiscard]] LONG OpenKey(HKEY key, std::u16string_view subKey, REGSAM access, PHKEY result);
[[nodiscard]] LONG CreateKey(HKEY key, std::u16string_view subKey, REGSAM access, PHKEY result, DWORD* disposition);
[[nodiscard]] LONG QueryValue(HKEY key, std::u16string_view name, Value& value);
[[nodiscard]] LONG SetValue(HKEY key, std::u16string_view name, DWORD type, std::span<const BYTE> data);
[[nodiscard]] LONG DeleteValue(HKEY key, std::u16string_view name);
[[nodiscard]] LONG DeleteKey(HKEY key, std::u16string_view subKey);
// No subKey: the key's contents only.
[[nodiscard]] LONG DeleteTree(HKEY key, std::optional<std::u16string_view> subKey);

// Turns any exception into a platform error number at an entry point.
template <class Body>
LONG Guarded(Body&& body) noexcept
{
    return GuardStatus(static_cast<Body&&>(body), static_cast<LONG>(ERROR_BADDB));
}

// True for the types whose data is text (converted by the A forms).
constexpr bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

} // namespace lz::registry
