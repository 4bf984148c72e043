// The enrollment operations' diagnostic sink.
#pragma once

namespace lz {

// Takes a position number and a printf-style text with its values, and discards
// them: nothing is written anywhere. The format attribute keeps the call sites'
// formats checked all the same.
__attribute__((format(printf, 2, 3))) inline void Trace(int /*position*/, const char* /*format*/, ...) {}

} // namespace lz
