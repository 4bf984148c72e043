// Dialogs, file dialogs and the certificate viewer on the controlling terminal.
#pragma once

#include "platform/ui/backend.h"

namespace lz::ui {

INT_PTR RunDialogOnTerminal(DialogSession& session);
FileDialogAnswer ShowFileDialogOnTerminal(const FileDialogRequest& request);
bool ShowCertificateOnTerminal(const CertificateViewRequest& request);

} // namespace lz::ui
