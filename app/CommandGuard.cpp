#include "CommandGuard.h"

#include "ExceptionDialog.h"

bool RunCommandCall(TCommandHost* host, void (*body)(void* data), void* data) {
  // Set before the recovery point and never changed after it: still valid
  // once a fault has come back to it.
  const int mark = host ? host->CommandStarts() : 0;
  GuardResult result = grDone;
  try {
    result = RunGuardedCall(body, data);
  } catch (...) {
    if (host) host->CommandEnds(mark, false);
    throw;
  }
  if (host) host->CommandEnds(mark, result == grAborted);
  return result == grDone;
}
