#include "platform/base/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace lz {

bool DisableCoreDumps()
{
    // The limit goes too: a core handler the system pipes dumps to ignores dumpable
    // only with its own settings, and a child the process starts inherits the limit.
    const rlimit none{0, 0};
    const bool limited = setrlimit(RLIMIT_CORE, &none) == 0;
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}

} // namespace lz
