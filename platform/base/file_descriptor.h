// The owner of an open file descriptor.
#pragma once

#include "platform/base/unique_handle.h"

#include <unistd.h>

namespace lz {

using FileDescriptor = UniqueHandle<HandleTraits<int, ::close, -1>>;

} // namespace lz
