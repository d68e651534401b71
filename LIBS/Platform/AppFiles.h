#pragma once
// Where the program keeps its files: beside the executable when that folder is
// the user's own (writable, and not one of the system's program folders), else
// in the user's XDG folders. So an installed /usr/bin/qrlog run as root never
// writes into /usr/bin.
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

// Whether folder (an absolute path) lies in one of the system's program
// folders: /usr, /opt, /bin, /sbin, /snap or below.
bool IsSystemFolder(const std::string& folder);

}  // namespace platform
