#include "CommandGuard.h"

#include "ExceptionDialog.h"
#include "Recovery.h"

bool RunCommandCall(TCommandHost* host, void (*body)(void* data), void* data) {
  // Set before the recovery point and never changed after it: still valid
  // once a fault has come back to it.
  const int mark = host ? host->CommandStarts() : 0;
  GuardResult result = grDone;
  try {
    result = RunGuardedCall(body, data);
  } catch (const CommandAbandoned&) {
    // A stage of the command took the fault at a recovery point of its own
    // and let go of what it held; the rest of the command is abandoned.
    result = grAborted;
  } catch (...) {
    if (host) host->CommandEnds(mark, false);
    throw;
  }
  if (host) host->CommandEnds(mark, result == grAborted);
  return result == grDone;
}
