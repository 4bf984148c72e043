// The library object and loading a library from a module's resource or a file.
#include "platform/com/typelib.h"

#include "platform/base/bstr.h"
#include "platform/base/member_guard.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/com/typelib_model.h"
#include "platform/com/typelib_objects.h"
#include "platform/process/module.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits.h>
#include <new>
#include <vector>

namespace lz::typelib {
namespace {

// The server's type cache shares these objects between apartments.
class TypeLibrary : public lz::Implements<ITypeLib>, public lz::SharedBetweenThreads {
public:
    static std::span<const lz::InterfaceEntry<TypeLibrary>> Interfaces()
    {
        static constexpr lz::InterfaceEntry<TypeLibrary> table[] = {lz::Answer<TypeLibrary, ITypeLib>()};
        return table;
    }

    explicit TypeLibrary(std::shared_ptr<const Library> contents)
        : contents_(std::move(contents))
    {
    }

    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return static_cast<UINT>(contents_->entries.size()); }

    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override
    {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        if (index >= contents_->entries.size()) return TYPE_E_ELEMENTNOTFOUND;
        // The entry is passed as a pointer into contents_, so the shared contents go along with
        // it, as does this library object.
        return MakeTypeInfo(this, contents_, &contents_->entries[index], static_cast<int>(index), info);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) override
    {
        if (!kind) return E_INVALIDARG;
        if (index >= contents_->entries.size()) return TYPE_E_ELEMENTNOTFOUND;
        *kind = contents_->entries[index].kind;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override
    {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        // Only translates the GUID to an index; GetTypeInfo then creates the object.
        const auto index = contents_->IndexOfGuid(guid);
        if (!index) return TYPE_E_ELEMENTNOTFOUND;
        return GetTypeInfo(static_cast<UINT>(*index), info);
    }

    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attributes) override
    {
        // The caller owns the structure until it passes it to ReleaseTLibAttr, which frees it with
        // the matching delete. The system kind is reported as SYS_WIN64 for every library.
        if (!attributes) return E_INVALIDARG;
        *attributes = new (std::nothrow) TLIBATTR{contents_->guid, contents_->lcid, SYS_WIN64, contents_->major,
                                                  contents_->minor, contents_->flags};
        return *attributes ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext,
                                               BSTR* helpFile) override
    {
        const std::u16string* entryName = &contents_->name;
        const std::u16string* entryHelp = &contents_->help;
        // Index -1 asks about the library itself, and 0 upwards about an entry. Any other index is
        // refused before an output is written.
        if (index != -1) {
            if (index < 0 || static_cast<std::size_t>(index) >= contents_->entries.size())
                return TYPE_E_ELEMENTNOTFOUND;
            entryName = &contents_->entries[static_cast<std::size_t>(index)].name;
            entryHelp = &contents_->entries[static_cast<std::size_t>(index)].help;
        }
        // Each output is optional, and each text is a new BSTR that the caller must free.
        SetText(name, *entryName);
        SetText(docString, *entryHelp);
        // The parsed model holds no help context or help file, so these are answered with zero and
        // null.
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
        return S_OK;
    }

    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attributes) override { delete attributes; }

protected:
    // Protected, so that outside code cannot delete the object directly and it goes away through
    // its reference count.
    ~TypeLibrary() = default;

private:
    // Set in the constructor and not changed afterwards, and the contents are const, so the
    // methods can read them from several threads without a lock.
    std::shared_ptr<const Library> contents_;
};

std::vector<unsigned char> ReadFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened looks the same as an empty one; the caller learns of either
    // only through the parser's verdict.
    if (!file) return {};
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// By its first four bytes alone: a module is megabytes, and its library comes from
// its resources, not from reading it whole.
bool IsSharedObject(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    char magic[4] = {};
    // A file shorter than four bytes fails the read and counts as no module, as does one that
    // cannot be opened.
    return file.read(magic, sizeof magic) && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// A module's library is its "TYPELIB" resource number 1; the bytes are copied so that
// the module need not stay loaded.
std::vector<unsigned char> ModuleLibraryBytes(LPCOLESTR path)
{
    const ModulePtr module(LoadLibraryW(path));
    // A module that does not load and one without the resource both give an empty vector instead
    // of an error code.
    if (!module) return {};
    std::vector<unsigned char> bytes;
    if (HRSRC resource = FindResourceW(module.get(), MAKEINTRESOURCEW(1), u"TYPELIB")) {
        const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(module.get(), resource)));
        // The resource data lies inside the loaded module, so it must be copied before module goes
        // out of scope.
        if (data) bytes.assign(data, data + SizeofResource(module.get(), resource));
    }
    return bytes;
}

} // namespace

HRESULT MakeTypeLibrary(std::shared_ptr<const Library> contents, ITypeLib** library)
{
    return lz::CreateObject<TypeLibrary>(IID_ITypeLib, reinterpret_cast<void**>(library), std::move(contents));
}

} // namespace lz::typelib

extern "C" {

// With REGKIND_NONE, loading this way does not write to the registry.
HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** library) { return LoadTypeLibEx(path, REGKIND_NONE, library); }

HRESULT LoadTypeLibEx(LPCOLESTR path, REGKIND kind, ITypeLib** library)
{
    if (!library) return E_INVALIDARG;
    *library = nullptr;
    if (!path || !*path) return E_INVALIDARG;
    return lz::GuardHresult([&]() -> HRESULT {
        const std::string narrowPath = lz::Utf16ToUtf8(path);
        // The file's content decides how it is read, not its extension.
        std::vector<unsigned char> bytes = lz::typelib::IsSharedObject(narrowPath)
                                               ? lz::typelib::ModuleLibraryBytes(path)
                                               : lz::typelib::ReadFileBytes(narrowPath);
        auto contents = lz::typelib::ParseTypeLibrary(bytes);
        if (!contents) return TYPE_E_CANTLOADLIBRARY;
        // Holds the new object until everything has succeeded. If registration fails, it is
        // released on return and the caller's pointer stays null.
        lz::ComPtr<ITypeLib> loaded;
        if (const HRESULT hr = lz::typelib::MakeTypeLibrary(std::move(contents), loaded.out()); FAILED(hr)) return hr;
        // Only an explicit REGKIND_REGISTER registers; REGKIND_DEFAULT acts like REGKIND_NONE.
        if (kind == REGKIND_REGISTER) {
            // Registered under its full path, with its own directory for help.
            char resolved[PATH_MAX];
            // A relative path would depend on the current directory of whichever process later
            // reads the registration, so it is made absolute and symbolic links are resolved.
            if (!realpath(narrowPath.c_str(), resolved)) return TYPE_E_CANTLOADLIBRARY;
            std::string full(resolved);
            const std::u16string fullPath = lz::Utf8ToUtf16(full);
            // Keeps the final slash: for "/opt/app/x.tlb", rfind gives 8 and the first 9
            // characters are "/opt/app/". An absolute path contains at least one slash, so the
            // search succeeds.
            const std::u16string directory = lz::Utf8ToUtf16(full.substr(0, full.rfind('/') + 1));
            if (const HRESULT hr = RegisterTypeLib(loaded.get(), fullPath.c_str(), directory.c_str()); FAILED(hr))
                return hr;
        }
        *library = loaded.detach();
        return S_OK;
    });
}

} // extern "C"
