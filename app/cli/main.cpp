// qrlog-cli: the command line of qrlog in a program without the window, for
// machines that have no display or no Qt.
#include "CommandLine.h"

int main(int argc, char** argv) { return RunCommandLine(argc, argv, nullptr, false); }
