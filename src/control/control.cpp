/*
 * Gives scripts certificate collections from four system stores, a filter to narrow them, a
 * language setting and the module's version. Each store getter goes through ReadStore, which has
 * Holder open the store on first use and keep it in a member, then has LoadCollection build a new
 * collection through the current filter. The store location and the language are read only when a
 * holder is opened, so they must be set before the first getter for that store; the filter itself
 * is applied on every read.
 */
#include "src/control/control.h"

#include "platform/process/version.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/module_member_guard.h"
#include "src/runtime/process_flags.h"

#include <cstring>
#include <string>
#include <vector>

namespace lz {

std::span<const InterfaceEntry<Control>> Control::Interfaces()
{
    static constexpr InterfaceEntry<Control> table[] = {
        Answer<Control, IOrvakZem>(),
        Answer<Control, IObjectSafety>(),
        Answer<Control, IDispatch>(),
        Answer<Control, IOrvakZemExt>(),
        Answer<Control, IPersistPropertyBag>(),
    };
    return table;
}

Control::~Control()
{
    // Explicit resets fix the order of release whatever order the members are declared in, and
    // filter_ is still alive while they run.
    myStore_.reset();
    addressBookStore_.reset();
    caStore_.reset();
    rootStore_.reset();
}

void Control::SafetyOptionsChanged(DWORD options) { HostSafetyOptions = options; }

HRESULT Control::get_Filter(ICertFilter** pVal) noexcept
{
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    // Created on first request and then kept, so what a script sets on it is seen by later reads.
    // Until then filter_ is null and reads take every certificate.
    if (!filter_) {
        if (const HRESULT hr = MakeObject<CertFilter>(filter_); FAILED(hr)) return hr;
    }
    *pVal = static_cast<ICertFilter*>(filter_.get());
    (*pVal)->AddRef();
    return S_OK;
}

HRESULT Control::get_LangCode(BSTR* pVal) noexcept
{
    if (!pVal) return E_POINTER;
    *pVal = SysAllocString(languageFlag_ == 1 ? u"EN" : u"CN");
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT Control::put_LangCode(BSTR newVal) noexcept
{
    return GuardMember([&] {
        // As narrow text, which ends at its first zero byte.
        const std::string code = NarrowAnsiText(newVal);
        // The length is tested first, so indexing is in range. "en" and "EN" give 1; "ENG", like
        // any other text, gives 0 without an error, and get_LangCode then answers "CN".
        const bool english = code.size() == 2 && (code[0] == 'E' || code[0] == 'e') && (code[1] == 'N' || code[1] == 'n');
        languageFlag_ = english ? 1 : 0;
        return S_OK;
    });
}

HRESULT Control::Holder(std::unique_ptr<StoreHolder>& holder, std::string_view storeName, bool& created)
{
    created = false;
    // A kept holder is returned as it is, with created false, which tells ReadStore that it has to
    // reload.
    if (holder) return S_OK;
    const LONG location = filter_ ? filter_->UseLocalMachineCertStore() : 0;
    if (const HRESULT hr = StoreHolder::OpenSystemStore(storeName, location, languageFlag_, holder); FAILED(hr))
        return hr;
    created = true;
    return S_OK;
}

HRESULT Control::MyStore(StoreHolder*& holder)
{
    holder = nullptr;
    bool created = false;
    if (const HRESULT hr = Holder(myStore_, "MY", created); FAILED(hr)) return hr;
    // The pointer is borrowed: myStore_ still owns the holder. Nothing is reloaded here, unlike in
    // ReadStore, so a kept holder shows what it last read.
    holder = myStore_.get();
    return S_OK;
}

HRESULT Control::ReadStore(std::unique_ptr<StoreHolder>& holder, std::string_view storeName, ICertificates** result)
{
    if (!result) return E_POINTER;
    *result = nullptr;
    bool created = false;
    if (const HRESULT hr = Holder(holder, storeName, created); FAILED(hr)) return hr;
    // A new holder has just wrapped the store; a kept one reads it afresh.
    if (!created) {
        if (const HRESULT hr = holder->Reload(); FAILED(hr)) return hr;
    }
    // Each call builds a separate collection, so one handed out earlier is not changed by this
    // read.
    ComPtr<Certificates> collection;
    if (const HRESULT hr = LoadCollection(*holder, filter_.get(), collection); FAILED(hr)) return hr;
    *result = static_cast<ICertificates*>(collection.detach());
    return S_OK;
}

HRESULT Control::get_MyCertificates(ICertificates** Certs) noexcept { return ReadStore(myStore_, "MY", Certs); }
HRESULT Control::get_RootCertificates(ICertificates** pVal) noexcept { return ReadStore(rootStore_, "ROOT", pVal); }
HRESULT Control::get_CACertificates(ICertificates** pVal) noexcept { return ReadStore(caStore_, "CA", pVal); }
HRESULT Control::get_OtherCertificates(ICertificates** pVal) noexcept
{
    return ReadStore(addressBookStore_, "AddressBook", pVal);
}
HRESULT Control::get_Version(LONG* pVal) noexcept
{
    if (!pVal) return E_POINTER;
    return GuardMember([&] {
        // The version information of the module file itself.
        char path[4096];
        const DWORD length = GetModuleFileNameA(ModuleInstance(), path, sizeof path);
        // A path that does not fit is cut and the buffer size returned, so a length equal to the
        // size counts as failure too.
        if (length == 0 || length >= sizeof path) return ResultFromLastError();
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeA(path, &handle);
        if (size == 0) return ResultFromLastError();
        std::vector<BYTE> information(size);
        if (!GetFileVersionInfoA(path, handle, size, information.data())) return ResultFromLastError();
        void* value = nullptr;
        UINT valueLength = 0;
        if (!VerQueryValueA(information.data(), "\\", &value, &valueLength)) return ResultFromLastError();
        // The value points into the information buffer; its length is checked before a whole
        // structure is copied out of it.
        if (valueLength < sizeof(VS_FIXEDFILEINFO)) return ResultFromPlatformError(ERROR_RESOURCE_DATA_NOT_FOUND);
        VS_FIXEDFILEINFO fixed;
        std::memcpy(&fixed, value, sizeof fixed);
        // One byte per part, most significant first.
        const DWORD packed = (fixed.dwFileVersionMS >> 16 & 0xFF) << 24 | (fixed.dwFileVersionMS & 0xFF) << 16 |
                             (fixed.dwFileVersionLS >> 16 & 0xFF) << 8 | (fixed.dwFileVersionLS & 0xFF);
        *pVal = static_cast<LONG>(packed);
        return S_OK;
    });
}

} // namespace lz
