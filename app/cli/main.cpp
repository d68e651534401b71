// qrlog-cli: the command line of qrlog in a program without the window, for
// machines that have no display or no Qt.
#include <cstdio>

#include "CommandLine.h"

int main(int argc, char** argv) {
  bool handled = false;
  int code = RunCommandLine(argc, argv, &handled);
  if (handled) return code;
  if (argc < 2)
    fprintf(stderr, "qrlog-cli: a command is needed (this program has no window); see qrlog-cli --help\n");
  else
    fprintf(stderr, "qrlog-cli: unknown command \"%s\"; see qrlog-cli --help\n", argv[1]);
  return 2;
}
