#pragma once
// Path helpers. Paths are narrow texts of at most 260 characters; the folder
// separator is "/". Results in shared buffers stay valid until the next call
// of the same helper.

inline constexpr int kMaxPath = 260;
inline constexpr char kPathSep = '/';

const char* LongPath(const char* path);
// Opens an existing file (mode 0 read, 2 read and write); -1 on failure.
int OpenFile(const char* path, int mode);
// Creates or truncates a file; -1 on failure.
int CreateFile(const char* path, int attributes = 0);
// Folder of the running executable with a trailing "/".
const char* ModuleFolder();
const char* CurrentFolder();
char* AddTrailing(char* text, char c, int size);
const char* FolderOf(const char* path, char c = kPathSep);
const char* NameOf(const char* path, char c = kPathSep);
// Replaces the extension of the last path element in place (size bytes of path).
char* SetExtension(char* path, const char* ext, char separator, int size);
bool IsAbsolutePath(const char* path);
// An absolute path as it is, else joined to the executable's folder; shared buffer.
const char* AbsolutePath(const char* path);
// a, separator c, then b without its leading c characters; shared buffer.
const char* JoinPath(const char* a, const char* b, char c = kPathSep);
