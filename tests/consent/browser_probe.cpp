// Prints whether the host guard counts this program as a browser, so that tests
// can run it under different executable names.
#include "src/consent/host_guard.h"

#include <cstdio>

int main()
{
    std::printf("%d\n", lz::IsBrowserHost() ? 1 : 0);
    return 0;
}
