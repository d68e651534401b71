#pragma once
// Whole-file reading and the safe replacement of a file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "AtomicFile.h"

// What a read or a replacement came to. errno holds the system's reason for
// cfrMissing and cfrFailed.
enum class CfgFileResult {
  cfrOk,
  cfrMissing,     // no file at the path (reading only)
  cfrNotRegular,  // a directory, pipe, device, socket, or a link that names none of these
                  // or nothing: never opened for reading, never replaced
  cfrTooLarge,    // larger than kCfgMaxFileSize (reading only)
  cfrLinkChanged, // the symbolic link met at start names another file now (saving only)
  cfrFailed,      // any other failure of the system
};

// Larger settings files are refused before they are read.
inline constexpr uint64_t kCfgMaxFileSize = 64ull << 20;

// The whole content of a regular file of at most kCfgMaxFileSize bytes. The
// file is checked before it is opened, and opened without waiting, so a FIFO
// or a device in its place is refused at once.
CfgFileResult CfgReadFileResult(const char* path, std::vector<uint8_t>& out);
// The same, true for cfrOk.
bool CfgReadFile(const char* path, std::vector<uint8_t>& out);

// Writes the bytes into a new file in the folder of the file it replaces,
// flushes it to the disk and renames it over that file (platform::AtomicFile).
// On any failure the new file is removed and path is left as it was. seen is
// what stood at path at start (null or not known: what stands there now).
// Only a regular file is replaced: the user's symbolic link seen at start is
// kept and the file it names replaced while it is the same file
// (cfrLinkChanged when it names another); a link to anything else, a dangling
// one, or any other kind of file at path is refused (cfrNotRegular). A link
// that was not there at start is replaced itself, never written through.
// Afterwards seen names the new file. Leftover new files of a save that was
// killed ("NAME.tmp-PID-N" of a process that is gone) are removed first.
CfgFileResult CfgReplaceFileResult(const char* path, const uint8_t* data, size_t size,
                                   platform::FileIdentity* seen = nullptr);
// The same, true for cfrOk.
bool CfgReplaceFile(const char* path, const uint8_t* data, size_t size);

// The steps of CfgReplaceFile, in order; a file of more than one piece is
// written with one write step per piece of at most kCfgWritePiece bytes.
enum class CfgSaveStep { cssCreate, cssWrite, cssSync, cssClose, cssRename };
inline constexpr size_t kCfgWritePiece = platform::kReplaceWritePiece;

// Test seam: asked before every step; answering true makes that step fail as
// the system call would. An empty hook removes it.
void SetCfgSaveFaultHook(std::function<bool(CfgSaveStep step)> hook);
