#pragma once
// The split command of the main window: the source in the open dialog, the
// output folder through a folder chooser, then the split and its closing
// question about the source file.
#include <string>

#include "SplitCommand.h"

class QWidget;
class TMainForm;
class ZCustomStorageLink;
struct ZFileDialog;

// Runs the command with the given dialogs and settings link (save chooses the
// output folder); owner owns the
// progress window and the questions. Answers seNothing when a dialog was
// cancelled.
SplitEnd SplitWithDialogs(QWidget* owner, ZCustomStorageLink& link, ZFileDialog& open, ZFileDialog& save,
                          int period);

// The main window's split hook (period in days: 1, 7, 10 or 33).
void SplitLogFileCommand(TMainForm& form, int period);

// The open dialog's filter: every format table entry's filter, in table order.
std::string SplitSourceFilter();
