// The probe library loaded from its file, and late-bound calls written as a script
// host makes them (arguments in natural order, reversed into rgvarg).
#pragma once

#include "platform/com/comptr.h"
#include "platform/com/typelib.h"
#include "platform/com/variant.h"
#include "probe_object.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace lz::test {

inline ComPtr<ITypeLib> LoadProbeLibrary()
{
    ComPtr<ITypeLib> library;
    EXPECT_EQ(LoadTypeLib(u"" LZ_PROBE_TLB, library.out()), S_OK);
    return library;
}

inline ComPtr<ITypeInfo> ProbeInfo(ITypeLib* library, REFIID iid = IID_IProbeExt)
{
    ComPtr<ITypeInfo> info;
    if (library) {
        EXPECT_EQ(library->GetTypeInfoOfGuid(iid, info.out()), S_OK);
    }
    return info;
}

struct CallResult {
    HRESULT hr = S_OK;
    Variant value;
    UINT argumentError = 0xFFFFFFFF;
};

inline CallResult Call(ITypeInfo* info, void* object, DISPID member, WORD flags, std::vector<Variant> arguments,
                       std::vector<DISPID> named = {}, EXCEPINFO* exception = nullptr)
{
    std::vector<VARIANT> reversed;
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) reversed.push_back(*it->get());
    DISPPARAMS params{reversed.data(), named.data(), static_cast<UINT>(reversed.size()),
                      static_cast<UINT>(named.size())};
    CallResult result;
    result.hr = DispInvoke(object, info, member, flags, &params, result.value.out(), exception,
                           &result.argumentError);
    return result; // `arguments` still owns every value passed
}

} // namespace lz::test
