#pragma once
// Plugs the toolkit into the seams of the foundation library: the progress
// window as the default ZOperation sink, the message box as the question handler
// and the fatal-error display, and the throttled message pump.
void InstallWinToolkit();
