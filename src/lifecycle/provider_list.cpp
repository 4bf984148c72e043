#include "src/lifecycle/provider_list.h"

#include "platform/crypt/provider/provider.h"

namespace lz {
namespace {

// The narrow name of the provider at index; empty when it cannot be read.
std::string NarrowProviderName(DWORD index)
{
    DWORD type = 0;
    DWORD size = 0;
    if (!CryptEnumProvidersA(index, nullptr, 0, &type, nullptr, &size) || size == 0) return {};
    std::string name(size, '\0');
    if (!CryptEnumProvidersA(index, nullptr, 0, &type, name.data(), &size)) return {};
    name.resize(name.find('\0') == std::string::npos ? size : name.find('\0'));
    return name;
}

} // namespace

const std::string* ProviderList::Entry(DWORD providerType, DWORD index)
{
    if (names_.empty()) {
        for (DWORD at = 0;; ++at) {
            DWORD type = 0;
            DWORD size = 0;
            // The wide form tells the type and whether there is a provider at all.
            if (!CryptEnumProvidersW(at, nullptr, 0, &type, nullptr, &size)) break;
            if (type == providerType) names_.push_back(NarrowProviderName(at));
        }
    }
    return index < names_.size() ? &names_[index] : nullptr;
}

} // namespace lz
