#include "src/foundation/code_page_text.h"

#include "platform/base/lasterror.h"
#include "platform/codepage/codepage.h"

#include <cstring>
#include <limits>
#include <new>

namespace lz {
namespace {

int CheckedLength(std::size_t count)
{
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::bad_alloc();
    return static_cast<int>(count);
}

// A conversion that ran out of memory is exhausted memory, never an empty text.
void ThrowIfOutOfMemory()
{
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) throw std::bad_alloc();
}

ByteBuffer Narrow(UINT codePage, std::u16string_view text)
{
    ByteBuffer result;
    if (text.empty()) return result;
    const int length = CheckedLength(text.size());
    const int needed = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        ThrowIfOutOfMemory();
        return result;
    }
    result.allocate(static_cast<std::size_t>(needed));
    const int written = WideCharToMultiByte(codePage, 0, text.data(), length, reinterpret_cast<LPSTR>(result.data()),
                                            needed, nullptr, nullptr);
    if (written <= 0) ThrowIfOutOfMemory();
    result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return result;
}

} // namespace

ByteBuffer NarrowAnsi(ScriptText text)
{
    return Narrow(CP_ACP, text.view());
}

ByteBuffer NarrowUtf8(ScriptText text)
{
    return Narrow(CP_UTF8, text.view());
}

std::string NarrowAnsiText(ScriptText text)
{
    return NarrowAnsi(text).narrowText();
}

Bstr WidenAnsi(const char* text)
{
    return text ? WidenAnsi(text, std::strlen(text)) : Bstr();
}

Bstr WidenAnsi(const void* bytes, std::size_t count)
{
    if (count == 0) return Bstr();
    const int length = CheckedLength(count);
    const auto* narrow = static_cast<LPCSTR>(bytes);
    const int needed = MultiByteToWideChar(CP_ACP, 0, narrow, length, nullptr, 0);
    if (needed <= 0) {
        ThrowIfOutOfMemory();
        return Bstr();
    }
    Bstr result = Bstr::Attach(SysAllocStringLen(nullptr, static_cast<UINT>(needed)));
    if (!result.get()) throw std::bad_alloc();
    const int written = MultiByteToWideChar(CP_ACP, 0, narrow, length, result.get(), needed);
    if (written == needed) return result;
    if (written <= 0) {
        ThrowIfOutOfMemory();
        return Bstr();
    }
    return Bstr(result.view().substr(0, static_cast<std::size_t>(written)));
}

} // namespace lz
