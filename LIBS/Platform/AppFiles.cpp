#include "AppFiles.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ProcessInfo.h"

namespace platform {
namespace {

std::string g_appFolderOverride;

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// Relative values of the XDG variables are to be ignored.
std::string XdgFolder(AppFileKind kind) {
  bool config = kind == AppFileKind::afConfig;
  const char* base = std::getenv(config ? "XDG_CONFIG_HOME" : "XDG_STATE_HOME");
  std::string folder = base && *base == '/'
                           ? WithSlash(base)
                           : WithSlash(HomeFolder()) + (config ? ".config/" : ".local/state/");
  return folder + "qrlog/";
}

void MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

bool IsSystemFolder(const std::string& folder) {
  for (const char* system : {"/usr", "/opt", "/bin", "/sbin", "/snap"}) {
    const size_t n = std::strlen(system);
    if (folder.compare(0, n, system) == 0 && (folder.size() == n || folder[n] == '/')) return true;
  }
  return false;
}

std::string AppFilePath(AppFileKind kind, const char* name) {
  int saved = errno;
  std::string folder = g_appFolderOverride.empty() ? ExecutableFolder() : WithSlash(g_appFolderOverride);
  if (folder.empty() || IsSystemFolder(folder) || access(folder.c_str(), W_OK) != 0) {
    folder = XdgFolder(kind);
    MakeFolders(folder);
  }
  errno = saved;
  return folder + (name ? name : "");
}

void SetAppFolderOverride(const std::string& folder) { g_appFolderOverride = folder; }

}  // namespace platform
