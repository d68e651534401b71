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

  // The output folder, chosen as a folder.
  save.folder = true;
  const std::string title = save.title;
  save.title = "Folder for the split files";
  save.initialDir = link.ReadString("LastSavePath", "");
  const bool chosen = save.Execute(owner);
  save.folder = false;
  save.title = title;
  if (!chosen) return seNothing;
  std::string folder = save.fileName;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  link.WriteString("LastSavePath", (folder == "/" ? folder : folder + "/").c_str());

  SplitJob job;
  job.source = open.fileName;
  // A stored filter index outside the table must still pick one of its readers.
  job.sourceFormat = FormatOfFilterIndex(open.filterIndex);
  job.outDir = folder;
  job.period = period;
  job.outputFormat = int(link.ReadUInt("SplitFormat", 0));
  return SplitLogFile(owner, job);
}

void SplitLogFileCommand(TMainForm& form, int period) {
  ZStorageLink* link = form.Link();
  if (!link) return;
  SplitWithDialogs(&form, *link, form.open, form.save, period);
}
