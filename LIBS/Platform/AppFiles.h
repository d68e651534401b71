#pragma once
// Where the program keeps its files: beside the executable when that folder is
// writable, else in the user's XDG folders.
#include <string>

namespace platform {

enum class AppFileKind {
  afConfig,  // settings: $XDG_CONFIG_HOME/qrlog (~/.config/qrlog)
  afState,   // logs: $XDG_STATE_HOME/qrlog (~/.local/state/qrlog)
};

// Full path of the named file. The XDG folder is created when it is chosen.
std::string AppFilePath(AppFileKind kind, const char* name);

// Overrides the folder beside the executable (tests); "" restores the default.
void SetAppFolderOverride(const std::string& folder);

}  // namespace platform
