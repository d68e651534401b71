#pragma once
// Facts about the running process.
#include <cstdint>
#include <string>

namespace platform {

// Absolute path of the running executable ("" when unknown).
const std::string& ExecutablePath();
// Folder of the running executable with a trailing "/" ("" when unknown).
std::string ExecutableFolder();
// Monotonic milliseconds; wraps like a 32-bit tick.
uint32_t TickMs();
// Identifier of the calling thread.
uint32_t CurrentThreadId();
// Whether size bytes at p can be read; never faults. May run in a signal handler.
// Leaves errno as it was. Size 0 is always readable.
bool ProbeReadable(const void* p, size_t size);
// The same through a pipe only: the fallback ProbeReadable takes where the
// system refuses process_vm_readv (seccomp, some sandboxes).
bool ProbeReadableThroughPipe(const void* p, size_t size);

}  // namespace platform
