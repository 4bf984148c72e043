// Numbers of the module's registration scripts (resource type "REGISTRY") and its
// type library (resource type "TYPELIB").
#pragma once

#include "platform/base/types.h"

namespace lz {

inline constexpr WORD IDR_ORVAKZEM = 101;
inline constexpr WORD IDR_CERTIFICATE = 103;
inline constexpr WORD IDR_CERTIFICATES = 104;
inline constexpr WORD IDR_CERTFILTER = 107;
inline constexpr WORD IDR_ORVAKZEMEXT = 109;
inline constexpr WORD IDR_CERTENROLL = 204;
inline constexpr WORD IDR_TYPELIB = 1;

} // namespace lz
