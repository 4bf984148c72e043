// Late-bound calls as a hostile page makes them: any member of any class, through
// IDispatch::Invoke, with any count and types of arguments, on the objects made or
// returned so far. Texts never hold a slash, and the process works in its own
// scratch folder, so a member that writes a named file writes it there. Nothing is
// shown: the user interface is the one that shows nothing.
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/com/typelib.h"
#include "platform/com/variant.h"
#include "src/control/cert_enroll.h"
#include "src/control/cert_filter.h"
#include "src/control/certificate.h"
#include "src/control/certificates.h"
#include "src/control/control.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return offset_ >= size_; }
    std::uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    std::uint32_t Word()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

template <class Object>
lz::ComPtr<IDispatch> Make()
{
    lz::ComPtr<Object> object;
    if (lz::MakeObject<Object>(object) != S_OK) return {};
    lz::ComPtr<IDispatch> dispatch;
    object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.out()));
    return dispatch;
}

lz::ComPtr<IDispatch> MakeClass(int index)
{
    switch (index % 5) {
    case 0: return Make<lz::Control>();
    case 1: return Make<lz::Certificate>();
    case 2: return Make<lz::Certificates>();
    case 3: return Make<lz::CertFilter>();
    default: return Make<lz::CertEnroll>();
    }
}

std::vector<MEMBERID> Members(IDispatch* object)
{
    std::vector<MEMBERID> members;
    lz::ComPtr<ITypeInfo> info;
    if (object->GetTypeInfo(0, 0, info.out()) != S_OK) return members;
    TYPEATTR* attributes = nullptr;
    if (info->GetTypeAttr(&attributes) != S_OK) return members;
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        if (info->GetFuncDesc(i, &function) != S_OK) continue;
        // The inherited IUnknown and IDispatch members (ids 0x60000000 up) are refused
        // before any call; the fuzzer reaches them through the odd unknown id.
        if (function->memid < 0x60000000) members.push_back(function->memid);
        info->ReleaseFuncDesc(function);
    }
    info->ReleaseTypeAttr(attributes);
    return members;
}

void ReadArgument(Reader& in, VARIANT& argument, const std::vector<lz::ComPtr<IDispatch>>& pool)
{
    VariantInit(&argument);
    switch (in.Byte() % 9) {
    case 0: break; // VT_EMPTY
    case 1: argument.vt = VT_NULL; break;
    case 2:
        argument.vt = VT_I4;
        argument.lVal = static_cast<LONG>(in.Word());
        break;
    case 3: {
        const std::size_t length = in.Byte() % 80;
        std::u16string text;
        for (std::size_t i = 0; i < length; ++i) {
            char16_t unit = in.Byte();
            if (unit >= 0xF0) unit = static_cast<char16_t>(0x4E00 + unit); // some text outside ASCII
            if (unit == u'/') unit = u'_';
            text.push_back(unit);
        }
        argument.vt = VT_BSTR;
        argument.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        break;
    }
    case 4:
        argument.vt = VT_BOOL;
        argument.boolVal = in.Byte() & 1 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case 5:
        argument.vt = VT_R8;
        argument.dblVal = static_cast<double>(static_cast<std::int32_t>(in.Word())) / 7.0;
        break;
    case 6:
        argument.vt = VT_ERROR;
        argument.scode = DISP_E_PARAMNOTFOUND; // an omitted optional argument
        break;
    case 7: {
        IDispatch* object = pool.empty() ? nullptr : pool[in.Byte() % pool.size()].get();
        argument.vt = VT_DISPATCH;
        argument.pdispVal = object;
        if (object) object->AddRef();
        break;
    }
    default:
        argument.vt = VT_DATE;
        argument.date = static_cast<double>(in.Word() % 3000000) - 700000.0;
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("LZ_UI", "none", 1);
    // The isolated profile has set the data roots; work beside them.
    const char* profile = std::getenv("LZ_TEST_PROFILE");
    const std::filesystem::path scratch = std::filesystem::path(profile ? profile : "/tmp") / "scratch";
    std::filesystem::create_directories(scratch);
    if (chdir(scratch.c_str()) != 0) std::abort();
    lz::ComPtr<ITypeLib> library;
    if (LoadTypeLib(LZ_FUZZ_TYPE_LIBRARY, library.out()) != S_OK ||
        RegisterTypeLib(library.get(), LZ_FUZZ_TYPE_LIBRARY, nullptr) != S_OK)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    std::vector<lz::ComPtr<IDispatch>> pool;
    if (auto first = MakeClass(in.Byte())) pool.push_back(std::move(first));
    for (int call = 0; call < 8 && !in.empty() && !pool.empty(); ++call) {
        IDispatch* object = pool[in.Byte() % pool.size()].get();
        const std::vector<MEMBERID> members = Members(object);
        if (members.empty()) continue;
        const std::uint8_t choice = in.Byte();
        // Now and then an id the object does not have.
        const DISPID member = choice == 0xFF ? static_cast<DISPID>(in.Word()) : members[choice % members.size()];
        const std::uint8_t kind = in.Byte();
        const WORD flags = kind % 4 == 0   ? DISPATCH_METHOD
                           : kind % 4 == 1 ? DISPATCH_PROPERTYGET
                           : kind % 4 == 2 ? DISPATCH_PROPERTYPUT
                                           : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
        const std::size_t count = in.Byte() % 6;
        std::vector<VARIANT> arguments(count);
        for (VARIANT& argument : arguments) ReadArgument(in, argument, pool);
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{arguments.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr,
                          static_cast<UINT>(count), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO exception{};
        UINT argumentError = 0;
        const HRESULT hr = object->Invoke(member, GUID_NULL, 0, flags, &params, &result, &exception, &argumentError);
        // LZ_FUZZ_TRACE=1 shows the calls of an input that found something.
        if (std::getenv("LZ_FUZZ_TRACE"))
            std::fprintf(stderr, "member %d flags %u arguments %zu: 0x%08x\n", static_cast<int>(member), flags, count,
                         static_cast<unsigned>(hr));
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        if (result.vt == VT_DISPATCH && result.pdispVal && pool.size() < 8) {
            pool.emplace_back(result.pdispVal);
        }
        VariantClear(&result);
        for (VARIANT& argument : arguments) VariantClear(&argument);
    }
    return 0;
}
