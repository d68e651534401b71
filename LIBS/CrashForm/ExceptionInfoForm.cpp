#include "ExceptionInfoForm.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <algorithm>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "AtomicFile.h"
#include "BkList.h"
#include "DrawUtils.h"
#include "HeaderControl.h"
#include "PLog.h"
#include "PathUtil.h"
#include "ProcessInfo.h"
#include "ReportParser.h"
#include "StrFuncs.h"
#include "ZWindow.h"

namespace {

constexpr TColor kFieldColor = 13750737;   // grey-blue of the read-only fields
constexpr TColor kCurrentColor = 10674089;  // the entry's own instruction
constexpr int kArrowSize = 11;
// The reference arrows of the disassembler: forward (down the listing) and back.
constexpr const char* kArrowForward = "\xE2\x86\x93";
constexpr const char* kArrowBackward = "\xE2\x86\x91";

QFont FormFont() {
  QFont font("Arial");
  font.setPixelSize(11);
  return font;
}

QLineEdit* Field(QWidget* parent, bool right = false) {
  auto* e = new QLineEdit(parent);
  e->setReadOnly(true);
  QPalette p = e->palette();
  p.setColor(QPalette::Base, ToQColor(kFieldColor));
  e->setPalette(p);
  if (right) e->setAlignment(Qt::AlignRight);
  return e;
}

ZBkList* NewList(QWidget* parent, THeaderControl*& header, std::initializer_list<std::pair<const char*, int>> columns) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  header = new THeaderControl(box);
  for (const auto& [text, width] : columns) {
    THeaderSection* s = header->AddSection(QString::fromUtf8(text), width < 0 ? 100 : width);
    if (width < 0) s->SetAutoSize(true);
  }
  auto* list = new ZBkList(box);
  list->SetOptions(ZBkListOptions{bkoVirtual, bkoColLines, bkoShowSelection});
  list->SetItemHeight(16);
  TFont font;
  font.Name = "Courier New";
  font.Height = -11;
  list->SetFont(font);
  list->SetColGrid(psSolid);
  list->SetRowGrid(psClear);
  list->SetSectionDelimiters(";");
  list->SetHeader(header);
  layout->addWidget(header);
  layout->addWidget(list, 1);
  return list;
}

void CellText(TCanvas& dc, const MyRect& rect, const char* text, bool right = false, int narrow = 5) {
  MyRect r{rect.Left + narrow, rect.Top, rect.Right - narrow, rect.Bottom};
  DrawTextTransparent(dc, r, text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | (right ? DT_RIGHT : DT_LEFT));
}

// The 11 x 11 arrow images: 0 forward (down), 1 backward (up).
void DrawArrowImage(TCanvas& dc, int x, int y, int image) {
  QPainter* p = dc.Painter();
  p->save();
  p->setRenderHint(QPainter::Antialiasing, false);
  QColor color = image == 0 ? QColor(0, 0, 128) : QColor(128, 0, 0);
  p->setPen(color);
  p->setBrush(color);
  int mid = x + kArrowSize / 2;
  if (image == 0) {
    p->drawRect(mid - 1, y, 2, 6);
    QPoint head[3] = {{x + 1, y + 5}, {x + kArrowSize - 2, y + 5}, {mid, y + kArrowSize - 1}};
    p->drawPolygon(head, 3);
  } else {
    p->drawRect(mid - 1, y + 5, 2, 6);
    QPoint head[3] = {{x + 1, y + 5}, {x + kArrowSize - 2, y + 5}, {mid, y}};
    p->drawPolygon(head, 3);
  }
  p->restore();
}

TVCLExceptionInfoForm* g_form = nullptr;

int ShowCrashWindow(void*, PEXCEPTION_RECORD ex, PCONTEXT context, CallStack* stack) {
  // Created on the first fault, then kept and refilled.
  if (!g_form) g_form = new TVCLExceptionInfoForm(nullptr);
  g_form->Fill(ex, context, stack);
  return g_form->exec();
}

void ShowUnrecoverable(const char* caption, const char* text) {
  QMessageBox box(QMessageBox::Information, QString::fromUtf8(caption), QString::fromUtf8(text), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace

TVCLExceptionInfoForm::TVCLExceptionInfoForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8("Ошибка программы..."));
  setFont(FormFont());
  resize(645, 520);
  setMinimumSize(525, 240);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  upper_ = new QWidget(this);
  upper_->setFixedHeight(200);
  auto* grid = new QGridLayout(upper_);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setVerticalSpacing(3);
  auto* title = new QLabel(QString::fromUtf8("Программа выполнила недопустимую операцию."), upper_);
  title->setAlignment(Qt::AlignCenter);
  grid->addWidget(title, 0, 0, 1, 4);
  auto* icon = new QLabel(upper_);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
  grid->addWidget(icon, 1, 0, 2, 1, Qt::AlignTop);
  auto* info = new QLabel(QString::fromUtf8(
                              "Информация об ошибке записана в общий лог-файл программы.\r\n"
                              "Пожалуйста предоставте этот файл а так же описание действий, \r\n"
                              "которые привели к ошибке, разработчику программного обеспечения")
                              .remove('\r'),
                          upper_);
  QPalette navy = info->palette();
  navy.setColor(QPalette::WindowText, ToQColor(clNavy));
  info->setPalette(navy);
  grid->addWidget(info, 1, 1, 2, 3);
  auto* heading = new QLabel(QString::fromUtf8("Информация об ошибке"), upper_);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  heading->setFrameShape(QFrame::NoFrame);
  grid->addWidget(heading, 3, 0, 1, 2);
  btnSave = new QPushButton(QString::fromUtf8("Сохранить информацию об ошибке в файле"), upper_);
  grid->addWidget(btnSave, 3, 2, 1, 2);
  auto* line = new QFrame(upper_);
  line->setFrameShape(QFrame::HLine);
  grid->addWidget(line, 4, 0, 1, 4);
  const char* labels[] = {"Программа", "Тип ошибки", "Адрес", "Операция"};
  txtName = Field(upper_);
  txtType = Field(upper_);
  txtAddr = Field(upper_, true);
  txtPlace = Field(upper_);
  QLineEdit* fields[] = {txtName, txtType, txtAddr, txtPlace};
  for (int i = 0; i < 4; ++i) {
    grid->addWidget(new QLabel(QString::fromUtf8(labels[i]), upper_), 5 + i, 0, 1, 1);
    grid->addWidget(fields[i], 5 + i, 1, 1, 2);
  }
  btnMask = new QPushButton(QString::fromUtf8("Игнорировать ошибку"), upper_);
  btnCancel = new QPushButton(QString::fromUtf8("Прервать программу"), upper_);
  // Abort is the default and Enter's answer, also after Ignore was clicked
  // once in this window (a clicked button would take the default otherwise).
  btnCancel->setDefault(true);
  btnMask->setAutoDefault(false);
  btnSave->setAutoDefault(false);
  grid->addWidget(btnMask, 6, 3);
  grid->addWidget(btnCancel, 7, 3);
  main->addWidget(upper_);

  wndStack = new ZWindow(this);
  wndStack->BorderTop().SetCaption(QString::fromUtf8("Информация разработчику"));
  wndStack->BorderTop().SetButtons(ButtonSet(zcbRoller, zcbCaption));
  wndStack->BorderLeft().SetVisible(false);
  wndStack->BorderBottom().SetVisible(false);
  wndStack->BorderRight().SetVisible(false);
  // The pane rolls the form: its height goes with the pane's.
  wndStack->ParentAction = true;
  wndStack->ParentLevel = 1;
  wndStack->ActionsOnParent = 0;
  auto* inside = new QVBoxLayout(wndStack->Client());
  inside->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Vertical, wndStack->Client());
  QSplitter* splitter = splitter_;
  THeaderControl* header = nullptr;
  stackList = NewList(splitter, stackHeader_, {{"Адрес", 130}, {"Модуль", 150}, {"Секция", 150}, {"Символ", -1}});
  stackDataList = NewList(splitter, header, {{"N", 30}, {"Значение", 130}, {"Дамп", 250}, {"Текст", 200}});
  codeList = NewList(splitter, header, {{"Адрес", 180}, {"Код", 322}, {"Ссылка", -1}});
  for (ZBkList* l : {stackList, stackDataList, codeList}) splitter->addWidget(l->parentWidget());
  splitter->setStretchFactor(2, 1);
  inside->addWidget(splitter);
  main->addWidget(wndStack, 1);

  stackList->OnClick = [this](ZCustomBkList*) { stackListClick(); };
  stackList->OnDrawItemSection = [this](ZCustomBkList*, TCanvas& dc, int index, THeaderSection* section,
                                        const MyRect& rect, TOwnerDrawState) {
    return stackListDrawItemSection(dc, index, section, rect);
  };
  codeList->OnDrawItemSection = [this](ZCustomBkList*, TCanvas& dc, int index, THeaderSection* section,
                                       const MyRect& rect, TOwnerDrawState) {
    return codeListDrawItemSection(dc, index, section, rect);
  };
  codeList->OnDrawItemSectionBk = [this](ZCustomBkList*, TCanvas& dc, int index, THeaderSection*, const MyRect& rect,
                                         TOwnerDrawState state) {
    return codeListDrawItemSectionBk(dc, index, rect, state);
  };
  stackDataList->OnDrawItemSection = [this](ZCustomBkList*, TCanvas& dc, int index, THeaderSection* section,
                                            const MyRect& rect, TOwnerDrawState) {
    return stackDataListDrawItemSection(dc, index, section, rect);
  };
  connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnMask, &QPushButton::clicked, this, [this] { done(kModalIgnore); });
}

TVCLExceptionInfoForm::~TVCLExceptionInfoForm() {
  if (g_form == this) g_form = nullptr;
}

void TVCLExceptionInfoForm::reject() {
  // Esc is Ignore; where Ignore is not offered, closing is the abort.
  if (btnMask->isEnabled())
    done(kModalIgnore);
  else
    done(kModalAbort);
}

void TVCLExceptionInfoForm::FillCommon(const EXCEPTION_RECORD& ex, bool haveStack) {
  txtName->setText(QString::fromStdString(platform::ExecutablePath()));
  txtType->setText(QString::fromUtf8(ExceptionCodeName(ex.ExceptionCode)));
  char text[128];
  FormatTo(text, sizeof text, "%016lX", ex.ExceptionAddress);
  txtAddr->setText(text);
  txtPlace->clear();
  if (ex.ExceptionCode == 0xC0000005 && ex.ExceptionInformation[1] != ~uintptr_t(0)) {
    uintptr_t kind = ex.ExceptionInformation[0];
    FormatTo(text, sizeof text, "%s %016lX", kind == 1 ? "Запись по адресу" : kind == 8 ? "Выполнение по адресу" : "Чтение по адресу",
             ex.ExceptionInformation[1]);
    txtPlace->setText(QString::fromUtf8(text));
  }
  // Rolled up; shown only with a call stack, and the form sized to it.
  wndStack->setVisible(haveStack);
  wndStack->SetWindowState(zcbNone);
  setSizeGripEnabled(haveStack);
  if (haveStack) {
    setMinimumSize(525, 240);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    setFixedSize(width(), upper_->height());
  }
  code_.clear();
  stackList->SetItemsCountProp(0);
  codeList->SetItemsCountProp(0);
  stackDataList->SetItemsCountProp(0);
  btnCancel->setDefault(true);
  btnCancel->setFocus(Qt::OtherFocusReason);
}

void TVCLExceptionInfoForm::FitToStack() {
  if (!stack_ || stack_->Count() == 0) return;
  // The module and section columns as wide as their widest text, so that the
  // module's name shows beside its handle; the symbol takes the rest.
  const QFontMetrics metrics(stackList->Font().ToQFont());
  int widths[3] = {130, 150, 150};
  for (int i = 0; i < stack_->Count(); ++i) {
    const StackEntry& e = (*stack_)[i];
    char text[600];
    FormatTo(text, sizeof text, "%016lX \"%s\"+%08lX", e.hModule, NameOf(e.module), e.fileOffset);
    widths[1] = std::max(widths[1], metrics.horizontalAdvance(QString::fromUtf8(text)) + 12);
    FormatTo(text, sizeof text, "\"%s\"+%08lX", e.section, e.sectionOffset);
    widths[2] = std::max(widths[2], metrics.horizontalAdvance(QString::fromUtf8(text)) + 12);
  }
  for (int k = 0; k < 3; ++k) stackHeader_->Section(k)->SetWidth(widths[k]);
  QRect screen(0, 0, 1280, 1024);
  if (QScreen* s = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) screen = s->availableGeometry();
  // Every frame up to a dozen, the ten stack words, and a screenful of code.
  const int row = stackList->ItemHeight();
  const int head = stackHeader_->height();
  const int stackRows = std::min(stack_->Count(), 12) + 1;
  const int sizes[3] = {head + stackRows * row + 4, head + (kStackWordCount + 1) * row + 4, head + 20 * row + 4};
  const int paneTop = upper_->height() + wndStack->BorderTop().Size() + 8;
  int height = paneTop + sizes[0] + sizes[1] + sizes[2] + 2 * splitter_->handleWidth();
  int width = widths[0] + widths[1] + widths[2] + 400;
  width = std::clamp(width, 645, std::max(645, screen.width() * 9 / 10));
  height = std::clamp(height, 520, std::max(520, screen.height() * 9 / 10));
  resize(width, height);
  splitter_->setSizes({sizes[0], sizes[1], std::max(sizes[2], height - paneTop - sizes[0] - sizes[1])});
  move(screen.center() - QPoint(width / 2, height / 2));
}

void TVCLExceptionInfoForm::Fill(PEXCEPTION_RECORD ex, PCONTEXT context, CallStack* stack) {
  fromReport_ = false;
  reportText_.clear();
  ownStack_.reset();
  record_ = ex ? *ex : EXCEPTION_RECORD{};
  haveContext_ = context != nullptr;
  if (context) context_ = *context;
  stack_ = stack;
  btnMask->setEnabled(true);
  FillCommon(record_, stack != nullptr);
  if (!stack) return;
  uint32_t options = ExceptionOptionsWord();
  for (int i = 0; i < stack->Count(); ++i) {
    code_.emplace_back();
    if (!(options & kExcDisasmCode)) continue;
    const StackEntry& e = (*stack)[i];
    StackDisasm disasm(e);
    bool current = false;
    while (disasm.DecodeNext()) {
      OPCodeInfo op;
      op.address = disasm.CurrentAddress();
      op.offset = int32_t(int64_t(op.address - e.address));
      StrCopy(op.reference, disasm.reference, sizeof op.reference);
      op.referenceLength = disasm.referenceLength;
      disasm.InstructionText(op.text, sizeof op.text);
      if (!current && op.offset >= 0) op.current = current = true;
      code_.back().push_back(op);
    }
  }
  stackList->SetItemsCountProp(stack->Count());
  FitToStack();
}

void TVCLExceptionInfoForm::FillFromReport(const ParsedReport& report) {
  fromReport_ = true;
  reportText_ = report.text;
  record_ = report.record;
  context_ = report.context;
  haveContext_ = true;
  ownStack_ = std::make_unique<CallStack>();
  *ownStack_ = *report.stack;
  stack_ = ownStack_.get();
  btnMask->setEnabled(false);
  bool haveStack = stack_->Count() > 0;
  FillCommon(record_, haveStack);
  code_ = report.code;
  code_.resize(size_t(stack_->Count()));
  stackList->SetItemsCountProp(stack_->Count());
  FitToStack();
}

const StackEntry* TVCLExceptionInfoForm::SelectedEntry() const {
  int i = stackList->ItemIndex();
  if (!stack_ || i < 0 || i >= stack_->Count()) return nullptr;
  return &(*stack_)[i];
}

void TVCLExceptionInfoForm::stackListClick() {
  int i = stackList->ItemIndex();
  const bool have = i >= 0 && i < int(code_.size());
  codeList->SetItemsCountProp(have ? int(code_[size_t(i)].size()) : 0);
  stackDataList->SetItemsCountProp(kStackWordCount);
  // The frame's own instruction in view, a third down the list.
  if (have) {
    const auto& code = code_[size_t(i)];
    for (size_t k = 0; k < code.size(); ++k) {
      if (!code[k].current) continue;
      const int rows = std::max(1, codeList->viewport()->height() / std::max(1, codeList->ItemHeight()));
      codeList->SetTopIndex(std::max(0, int(k) - rows / 3));
      break;
    }
  }
  codeList->Invalidate();
  stackDataList->Invalidate();
}

bool TVCLExceptionInfoForm::stackListDrawItemSection(TCanvas& dc, int index, THeaderSection* section,
                                                     const MyRect& rect) {
  if (!stack_ || index < 0 || index >= stack_->Count() || !section) return true;
  const StackEntry& e = (*stack_)[index];
  char text[600];
  switch (section->Index()) {
    case 0:
      FormatTo(text, sizeof text, "%016lX", e.address);
      CellText(dc, rect, text, true);
      break;
    case 1:
      FormatTo(text, sizeof text, "%016lX \"%s\"+%08lX", e.hModule, NameOf(e.module), e.fileOffset);
      CellText(dc, rect, text);
      break;
    case 2:
      FormatTo(text, sizeof text, "\"%s\"+%08lX", e.section, e.sectionOffset);
      CellText(dc, rect, text);
      break;
    case 3:
      if (e.symbol[0]) {
        FormatTo(text, sizeof text, "\"%s\"+%08lX", e.symbol, e.symbolOffset);
        CellText(dc, rect, text);
      }
      break;
    default:
      break;
  }
  return true;
}

bool TVCLExceptionInfoForm::codeListDrawItemSection(TCanvas& dc, int index, THeaderSection* section,
                                                    const MyRect& rect) {
  int entry = stackList->ItemIndex();
  if (entry < 0 || entry >= int(code_.size()) || !section) return true;
  const auto& list = code_[size_t(entry)];
  if (index < 0 || index >= int(list.size())) return true;
  const OPCodeInfo& op = list[size_t(index)];
  char text[600];
  switch (section->Index()) {
    case 0:
      FormatTo(text, sizeof text, "%04X %016lX", unsigned(op.offset < 0 ? -op.offset : op.offset), op.address);
      CellText(dc, rect, text, false, 0);
      break;
    case 1:
      CellText(dc, rect, op.text, false, 0);
      break;
    case 2: {
      const char* ref = op.reference;
      int image = -1;
      if (!std::strncmp(ref, kArrowForward, 3) || ref[0] == 0x19) image = 0;
      if (!std::strncmp(ref, kArrowBackward, 3) || ref[0] == 0x18) image = 1;
      if (image >= 0) {
        DrawArrowImage(dc, rect.Left + 1, rect.Top + (rect.Height() - kArrowSize) / 2, image);
        ref += (ref[0] == 0x19 || ref[0] == 0x18) ? 1 : 3;
        if (*ref == ' ') ++ref;
      }
      MyRect r{rect.Left + kArrowSize + 5, rect.Top, rect.Right, rect.Bottom};
      CellText(dc, r, ref, false, 0);
      break;
    }
    default:
      break;
  }
  return true;
}

bool TVCLExceptionInfoForm::codeListDrawItemSectionBk(TCanvas& dc, int index, const MyRect& rect,
                                                      TOwnerDrawState state) {
  int entry = stackList->ItemIndex();
  if (entry < 0 || entry >= int(code_.size())) return false;
  const auto& list = code_[size_t(entry)];
  if (index < 0 || index >= int(list.size()) || !list[size_t(index)].current || (state & odSelected)) return false;
  FillRectColor(dc, rect, kCurrentColor);
  return true;
}

bool TVCLExceptionInfoForm::stackDataListDrawItemSection(TCanvas& dc, int index, THeaderSection* section,
                                                         const MyRect& rect) {
  const StackEntry* e = SelectedEntry();
  if (!e || !(ExceptionOptionsWord() & kExcPrintStackData || fromReport_) || index < 0 || index >= kStackWordCount ||
      !section)
    return true;
  const StackWord& w = e->stack[index];
  // A report prints a system module's words without their dumps.
  if (fromReport_ && e->isSystem && section->Index() >= 2) return true;
  char text[128];
  switch (section->Index()) {
    case 0:
      FormatTo(text, sizeof text, "%d", index + 1);
      CellText(dc, rect, text, true);
      break;
    case 1:
      FormatTo(text, sizeof text, "%016lX", w.value);
      CellText(dc, rect, text, true);
      break;
    case 2: {
      int n = 0;
      for (uint8_t b : w.dump) n += FormatTo(text + n, int(sizeof text) - n, "%02X ", b);
      CellText(dc, rect, text);
      break;
    }
    case 3: {
      int n = 0;
      for (uint8_t b : w.dump) text[n++] = b >= 0x20 && b < 0x7F ? char(b) : '.';
      text[n] = 0;
      CellText(dc, rect, text);
      break;
    }
    default:
      break;
  }
  return true;
}

void TVCLExceptionInfoForm::btnSaveClick() {
  QString path = savePath_;
  if (path.isEmpty()) {
    QFileDialog dialog(this, QString::fromUtf8("Сохранение информации об ошибке..."),
                       QString::fromStdString(platform::ExecutableFolder()), "Trap files (*.trap)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("trap");
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    path = dialog.selectedFiles().first();
  }
  std::string text = reportText_;
  if (!fromReport_) {
    char* bytes = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&bytes, &size);
    if (!memory) return;
    SetReportFile(memory);
    WriteExceptionReport(&record_, haveContext_ ? &context_ : nullptr, stack_);
    SetReportFile(nullptr);
    std::fclose(memory);
    text.assign(bytes, size);
    std::free(bytes);
  }
  // Replaced whole, never written through a link planted in its place.
  platform::AtomicFile file;
  if (!file.Open(path.toLocal8Bit().constData())) return;  // silently, as a file that cannot be opened writes nothing
  if (file.Write(text)) file.Commit();
}

void TVCLExceptionInfoForm::btnCancelClick() {
  if (fromReport_) {
    // The crashed process waits for the viewer and then ends itself.
    done(kModalAbort);
    return;
  }
  LogMessage("Programm terminated in cause of exception");
  AbortProgram();
}

void InstallCrashWindow() {
  SetExceptionWindowHandler(ShowCrashWindow, nullptr);
  SetUnrecoverableHandler(ShowUnrecoverable);
}

int RunCrashReportViewer(const char* file) {
  // The viewer writes nothing into the program log: the crashed process
  // still owns this run's log.
  SetLogPath("");
  ParsedReport report;
  if (!file || !ReadExceptionReport(file, report)) return 1;
  std::unique_ptr<QApplication> own;
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "qrlog";
    static char* argv[] = {name, nullptr};
    own = std::make_unique<QApplication>(argc, argv);
  }
  TVCLExceptionInfoForm form;
  form.FillFromReport(report);
  form.exec();
  return 3;
}
