#pragma once
// Whole-file reading and the safe replacement of a file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The whole content of a regular file; false when it cannot be opened or read.
bool CfgReadFile(const char* path, std::vector<uint8_t>& out);

// Writes the bytes into a new file in path's folder, flushes it to the disk and
// renames it over path. On any failure the new file is removed and path is left
// as it was. A symbolic link at path is kept; the file it names is replaced.
bool CfgReplaceFile(const char* path, const uint8_t* data, size_t size);

// The steps of CfgReplaceFile, in order; a file of more than one piece is
// written with one write step per piece of at most kCfgWritePiece bytes.
enum class CfgSaveStep { cssCreate, cssWrite, cssSync, cssClose, cssRename };
inline constexpr size_t kCfgWritePiece = 64 * 1024;

// Test seam: asked before every step; answering true makes that step fail as
// the system call would. An empty hook removes it.
void SetCfgSaveFaultHook(std::function<bool(CfgSaveStep step)> hook);
