// The backend of a process that can show nothing: every box reports at once that
// it was not shown.
#include "platform/ui/backend.h"

#include "platform/base/lasterror.h"

namespace lz::ui {

namespace {

class None final : public Backend {
public:
    std::string_view Name() const override { return "none"; }
    int ShowMessageBox(const MessageBoxRequest&) override
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
};

} // namespace

Backend& NoneBackend()
{
    static None backend;
    return backend;
}

} // namespace lz::ui
