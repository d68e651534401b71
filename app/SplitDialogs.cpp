#include "SplitDialogs.h"

#include "LogRecord.h"
#include "MainForm.h"
#include "ZCfgStorage.h"

std::string SplitSourceFilter() {
  std::string filter;
  for (int i = 0; i < kLogFormatCount; ++i) {
    if (i) filter += '|';
    filter += kLogFormats[i].filter;
  }
  return filter;
}

SplitEnd SplitWithDialogs(QWidget* owner, ZCustomStorageLink& link, ZFileDialog& open, ZFileDialog& save,
                          int period) {
  open.save = false;
  open.initialDir = link.ReadString("LastUsedPath", "");
  open.filter = SplitSourceFilter();
  open.filterIndex = int(link.ReadUInt("LastFilterIndex", 1));
  if (!open.Execute(owner)) return seNothing;
  link.WriteString("LastUsedPath", PathFolder(open.fileName.c_str()).c_str());
  link.WriteUInt("LastFilterIndex", open.filterIndex);

  save.save = true;
  save.filter = "All files|*.*";
  save.defaultExt = "txt";
  save.initialDir = link.ReadString("LastSavePath", "");
  if (!save.Execute(owner)) return seNothing;
  link.WriteString("LastSavePath", PathFolder(save.fileName.c_str()).c_str());

  SplitJob job;
  job.source = open.fileName;
  // A stored filter index outside the table must still pick one of its readers.
  job.sourceFormat = FormatOfFilterIndex(open.filterIndex);
  job.outDir = SplitFolderOf(save.fileName.c_str());
  job.period = period;
  job.outputFormat = int(link.ReadUInt("SplitFormat", 0));
  return SplitLogFile(owner, job);
}

void SplitLogFileCommand(TMainForm& form, int period) {
  ZStorageLink* link = form.Link();
  if (!link) return;
  SplitWithDialogs(&form, *link, form.open, form.save, period);
}
