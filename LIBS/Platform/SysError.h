#pragma once
// The thread's system error: errno stands for the platform error code.

namespace platform {

int SysLastError();
void SysSetLastError(int code);

// The system's own message text for a code, or null when it has none.
// The text is written into buf (size bytes) and answered.
const char* SysErrorText(int code, char* buf, int size);

}  // namespace platform
