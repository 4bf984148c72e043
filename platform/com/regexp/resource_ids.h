// Numbers of the component's resources (CMakeLists.txt embeds them under these).
#pragma once

namespace lz::regexp {

inline constexpr unsigned kRegistrationScript = 101; // "REGISTRY"; the type library is "TYPELIB" 1

} // namespace lz::regexp
