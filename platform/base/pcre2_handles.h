// Owned PCRE2 objects (8-bit code units), one UniqueHandle per object type. The
// users link the library themselves: the platform library does not.
#pragma once

#include "platform/base/unique_handle.h"

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

namespace lz {

template <typename T, void (*Free)(T*)> using Pcre2Ptr = UniqueHandle<HandleTraits<T*, Free>>;

using Pcre2CodePtr = Pcre2Ptr<pcre2_code, pcre2_code_free>;
using Pcre2MatchDataPtr = Pcre2Ptr<pcre2_match_data, pcre2_match_data_free>;
using Pcre2CompileContextPtr = Pcre2Ptr<pcre2_compile_context, pcre2_compile_context_free>;
using Pcre2MatchContextPtr = Pcre2Ptr<pcre2_match_context, pcre2_match_context_free>;
using Pcre2JitStackPtr = Pcre2Ptr<pcre2_jit_stack, pcre2_jit_stack_free>;

} // namespace lz
