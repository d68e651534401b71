#include "Toolkit.h"

#include "LongOperation.h"
#include "MessageBox.h"
#include "MessagePump.h"
#include "StateStore.h"

void InstallWinToolkit() {
  InstallLongOperationSink();
  InstallMessageBox();
  SetMessagePumpHook(&ThrottledPump);
}
