// Gives every test process its own temporary user and machine directories, set
// before any test (or static object) touches the platform's data roots.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

struct IsolatedProfile {
    std::string root;
    IsolatedProfile()
    {
        if (std::getenv("LZ_KEEP_PROFILE")) return;
        char pattern[] = "/tmp/lz-test-XXXXXX";
        if (!mkdtemp(pattern)) return;
        root = pattern;
        setenv("XDG_DATA_HOME", (root + "/user").c_str(), 1);
        setenv("LUMENAZEM_MACHINE_DIR", (root + "/machine").c_str(), 1);
        setenv("LZ_TEST_PROFILE", root.c_str(), 1);
        // Tokens: p11-kit's user modules and SoftHSM2's tokens of this profile only.
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("SOFTHSM2_CONF", (root + "/softhsm2.conf").c_str(), 1);
    }
    ~IsolatedProfile()
    {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
};

// Constructed before main: initialised ahead of the test objects in this image.
__attribute__((init_priority(101))) IsolatedProfile profile;

} // namespace
