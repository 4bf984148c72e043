// The fixed request from which every enrollment request is made: only its public
// key and its signature are replaced.
#pragma once

#include "platform/base/types.h"

#include <span>

namespace lz {

// The DER CertificationRequest of 758 bytes: version 0, the subject CN
// "orvak_enroll" as a BMPString, a 1024-bit RSA key of its own, the attributes
// (operating-system version, extension request, enrollment provider) and an
// md5WithRSAEncryption signature.
std::span<const BYTE> RequestTemplate();

} // namespace lz
