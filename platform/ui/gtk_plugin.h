// The GTK backend lives in a plug-in beside the platform library, so that only a
// process with a display pays for loading the toolkit.
#pragma once

#include "platform/ui/backend.h"

namespace lz::ui {

// The plug-in's file name, looked for in the platform library's folder.
inline constexpr const char* kGtkPluginFile = "lzui-gtk.so";
// Its entry point: returns the backend, or null when no display answers.
inline constexpr const char* kGtkPluginEntry = "LzUiCreateGtkBackend";
using GtkPluginEntry = Backend* (*)();

// Loads the plug-in once; null when it is missing or declines.
LZAPI Backend* LoadGtkPlugin();

} // namespace lz::ui
