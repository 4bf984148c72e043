// Test fixtures shared by the request tests of the key provider and of enrollment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lz::test {

// The attributes field that every enrollment request carries, exactly, in the order
// the request template holds them.
inline constexpr char kEnrollmentAttributesHex[] =
    "a082018d301a060a2b0601040182370d0203310c160a352e312e323630302e32"
    "307b060a2b06010401823702010e316d306b300e0603551d0f0101ff04040302"
    "04f0304406092a864886f70d01090f04373035300e06082a864886f70d030202"
    "020080300e06082a864886f70d030402020080300706052b0e030207300a0608"
    "2a864886f70d030730130603551d25040c300a06082b060105050703023081f1"
    "060a2b0601040182370d02023181e23081df0201011e4e004d00690063007200"
    "6f0073006f006600740020005300740072006f006e0067002000430072007900"
    "700074006f0067007200610070006800690063002000500072006f0076006900"
    "64006500720381890093491f1d292be23b045726b79a0528c9a60c3b8e7a1023"
    "59af809bf9684f81ec5f8ce3b9ab0386d680ce4da2b272b91ce691be20f0509e"
    "afb8728b53f21589430a5cfaa19bf315044e9c42a2486b84de74efdbc55eaff9"
    "76c1e49ad393c244aa4a7cfdcabb95a3161e0d0f23237286dc74e0c7016da3ca"
    "199e6f84f98e28b2150000000000000000";

// Bytes from pairs of hexadecimal digits; a last single digit is ignored.
inline std::vector<std::uint8_t> BytesFromHex(std::string_view digits)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(digits.substr(i, 2)), nullptr, 16)));
    return bytes;
}

} // namespace lz::test
