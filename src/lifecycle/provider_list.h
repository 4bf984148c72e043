// The names of the providers of one type, cached for enumProviders.
#pragma once

#include "platform/base/types.h"

#include <string>
#include <vector>

namespace lz {

class ProviderList {
public:
    // The name at index among the providers of the type (narrow, ANSI code page),
    // or null past the last. An empty list is filled first, in the platform's
    // order; a type without providers is therefore asked again each time.
    const std::string* Entry(DWORD providerType, DWORD index);
    void Clear() { names_.clear(); }
    bool empty() const { return names_.empty(); }

private:
    std::vector<std::string> names_;
};

} // namespace lz
