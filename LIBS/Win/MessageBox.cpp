#include "MessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <array>

#include "Errors.h"
#include "Graphics.h"
#include "LongOperation.h"
#include "ProcessInfo.h"
#include "Questions.h"

namespace {

struct CaptionEntry {
  int id;
  const char* english;
};

constexpr std::array<CaptionEntry, 13> kCaptions = {{
    {9001, "OK"},
    {9002, "Cancel"},
    {9003, "&Ignore"},
    {9004, "&Retry"},
    {9005, "&Abort"},
    {9006, "&Help"},
    {9007, "&Yes"},
    {9008, "&No"},
    {9009, "&Continue"},
    {9010, "Don't ask me again"},
    {9011, "Don't tell me again"},
    {9012, "Yes to &All"},
    {9013, "No to A&ll"},
}};
constexpr int kCaptionLength = 99;

enum CaptionIndex { ciOk, ciCancel, ciIgnore, ciRetry, ciAbort, ciHelp, ciYes, ciNo, ciContinue, ciAsk, ciTell, ciYesAll, ciNoAll };

// Per-box state; one box at a time, from the UI thread.
struct BoxState {
  std::array<std::string, kCaptions.size()> captions;
  CDialogTemplate templ;
  bool allowCancel = false;
  bool cancelIsOk = false;
  bool cancelIsNo = false;  // a Yes/No question: Esc and the close box answer No
  int checkFlag = 0;  // the result flag of the shown check box
  int buttons = 0;    // push buttons added so far
  int focusId = 1;
  unsigned helpContext = 0;
};
BoxState gBox;

StringResourceLoader gLoader = nullptr;
HelpOpener gHelpOpener;

constexpr uint32_t kDialogStyle = 0x90C80880;
constexpr uint32_t kStaticStyle = 0x50000000;    // child, visible, left text
constexpr uint32_t kButtonStyle = 0x50010000;    // child, visible, tab stop
constexpr uint32_t kDefButtonStyle = 0x50010001;
constexpr uint32_t kCheckStyle = 0x50010003;     // automatic check box

void FillCaptions(uint32_t style) {
  for (size_t i = 0; i < kCaptions.size(); ++i) {
    const char* text = (style & MB_NORESOURCE) ? nullptr : LoadStringResource(kCaptions[i].id);
    std::string s = text ? text : kCaptions[i].english;
    if (s.size() > kCaptionLength) s.resize(kCaptionLength);
    gBox.captions[i] = s;
  }
}

[[noreturn]] void AssertFailed(const char* condition) { Fatal("Assertion failed: %s", condition); }

QStyle::StandardPixmap IconOf(uint32_t style) {
  switch (style & 0xF0) {
    case MB_ICONERROR: return QStyle::SP_MessageBoxCritical;
    case MB_ICONQUESTION: return QStyle::SP_MessageBoxQuestion;
    case MB_ICONEXCLAMATION: return QStyle::SP_MessageBoxWarning;
    default: return QStyle::SP_MessageBoxInformation;
  }
}

bool HasIcon(uint32_t style) {
  const uint32_t icon = style & 0xF0;
  return icon == MB_ICONERROR || icon == MB_ICONQUESTION || icon == MB_ICONEXCLAMATION || icon == MB_ICONINFORMATION;
}

// The dialog run from a template.
class MessageDialog : public QDialog {
 public:
  MessageDialog(QWidget* owner, const CDialogTemplate& t, uint32_t style, const QFont& font) : QDialog(owner) {
    setWindowTitle(BytesToQString(t.caption));
    setFixedSize(t.cx, t.cy);
    setFont(font);
    setModal(true);
    QPushButton* focus = nullptr;
    for (const CDialogItem& item : t.items) {
      QWidget* w = nullptr;
      const QString caption = BytesToQString(item.caption);
      switch (item.kind) {
        case CDialogItem::kStatic: {
          auto* label = new QLabel(this);
          if (item.id == IDICON) {
            const int size = item.cx - 2;
            label->setPixmap(QApplication::style()->standardIcon(IconOf(style)).pixmap(size, size));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
          } else {
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setText(caption);
          }
          w = label;
          break;
        }
        case CDialogItem::kButton: {
          auto* button = new QPushButton(caption, this);
          button->setAutoDefault(false);
          button->setDefault(item.isDefault);
          if (item.isDefault) focus = button;
          const int id = item.id;
          connect(button, &QPushButton::clicked, this, [this, id] { ButtonPressed(id); });
          w = button;
          break;
        }
        case CDialogItem::kCheckBox: {
          check_ = new QCheckBox(caption, this);
          check_->setChecked(false);
          w = check_;
          break;
        }
      }
      w->setObjectName(QStringLiteral("id%1").arg(item.id));
      w->setFont(font);
      w->setGeometry(item.x, item.y, item.cx, item.cy);
    }
    if (!Cancellable()) setWindowFlag(Qt::WindowCloseButtonHint, false);
    if (focus) focus->setFocus();
  }

  void reject() override {
    if (gBox.allowCancel)
      done(IDCANCEL);
    else if (gBox.cancelIsOk)
      done(IDOK);
    else if (gBox.cancelIsNo)
      done(IDNO);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (!Cancellable()) {
      event->ignore();
      return;
    }
    event->accept();
    reject();
  }

  // A plain letter presses the button whose caption underlines it ("&Yes": Y),
  // as Alt with the letter does.
  void keyPressEvent(QKeyEvent* event) override {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    const QString typed = event->text();
    if (mods == Qt::NoModifier && typed.size() == 1 && typed[0].isLetterOrNumber()) {
      for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button->isEnabled() && button->isVisible() && MnemonicOf(button->text()) == typed[0].toLower()) {
          button->click();
          return;
        }
      }
    }
    QDialog::keyPressEvent(event);
  }

 private:
  void ButtonPressed(int id) {
    if (id == IDHELPBUTTON) {
      const std::string path = HelpFilePath();
      if (QFileInfo::exists(QString::fromStdString(path))) {
        if (gHelpOpener)
          gHelpOpener(path, gBox.helpContext);
        else
          QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
      }
      return;
    }
    int result = id;
    if (check_ && check_->isChecked()) result |= gBox.checkFlag;
    done(result);
  }

  static bool Cancellable() { return gBox.allowCancel || gBox.cancelIsOk || gBox.cancelIsNo; }

  // The lower-case character after the single "&" of a caption, or none.
  static QChar MnemonicOf(const QString& caption) {
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
      if (caption[i] != '&') continue;
      if (caption[i + 1] == '&') {
        ++i;
        continue;
      }
      return caption[i + 1].toLower();
    }
    return QChar();
  }

  QCheckBox* check_ = nullptr;
};

int PlatformBox(QWidget* owner, const char* text, const char* caption, uint32_t style) {
  QMessageBox box(QMessageBox::Critical, BytesToQString(caption), BytesToQString(text), QMessageBox::NoButton,
                  owner);
  struct Map {
    QMessageBox::StandardButton button;
    int id;
  };
  std::vector<Map> buttons;
  switch (style & 0xF) {
    case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
      buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: buttons = {{QMessageBox::Ok, IDOK}}; break;
  }
  for (const Map& m : buttons) box.addButton(m.button);
  const int pressed = box.exec();
  for (const Map& m : buttons)
    if (pressed == m.button) return m.id;
  return IDCANCEL;
}

}  // namespace

void CDialogTemplate::Add(const CDialogItem& item) {
  if (!(cdit() < MAXITEMS)) AssertFailed("gdlgTempl.cdit < MAXITEMS");
  items.push_back(item);
}

const CDialogItem* CDialogTemplate::Find(int id) const {
  for (const CDialogItem& item : items)
    if (item.id == id) return &item;
  return nullptr;
}

ZMessageBoxMetrics CurrentMessageBoxMetrics() {
  ZMessageBoxMetrics m;
  m.font = QApplication::font("QMessageBox");
  if (QScreen* screen = QGuiApplication::primaryScreen()) m.screenWidth = screen->geometry().width();
  const int icon = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  m.iconWidth = m.iconHeight = icon > 0 ? icon : 32;
  return m;
}

const char* MessageBoxCaption(int resourceId) {
  for (size_t i = 0; i < kCaptions.size(); ++i)
    if (kCaptions[i].id == resourceId) return gBox.captions[i].empty() ? kCaptions[i].english : gBox.captions[i].c_str();
  return nullptr;
}

void BuildMessageBoxTemplate(const char* text, const char* caption, uint32_t style, const ZMessageBoxMetrics& m,
                             CDialogTemplate& out) {
  gBox.allowCancel = false;
  gBox.cancelIsOk = false;
  gBox.cancelIsNo = false;
  gBox.checkFlag = 0;
  gBox.buttons = 0;
  gBox.focusId = 1;
  FillCaptions(style);
  out = CDialogTemplate();
  out.style = kDialogStyle | ((style & MB_SYSTEMMODAL) ? 0x2 : 0);
  out.caption = caption ? caption : "";

  const QFontMetrics fm(m.font);
  const bool icon = HasIcon(style);
  int maxWidth = m.screenWidth / 2 + 100;
  if (icon) maxWidth -= m.iconWidth + 16;
  const QRect need =
      fm.boundingRect(QRect(0, 0, maxWidth, 1 << 20), Qt::TextWordWrap | Qt::TextExpandTabs, BytesToQString(text));
  const int tw = need.width();
  const int th = need.height();

  CDialogItem message{CDialogItem::kStatic, kStaticStyle, 0, 16, 16, tw + 12, th + 5, IDMESSAGE, 0x82, false, text ? text : ""};
  int width = tw + 28;
  int iconBottom = 0;
  if (icon) {
    out.Add(CDialogItem{CDialogItem::kStatic, kStaticStyle, 0, 8, 8, m.iconWidth + 2, m.iconHeight + 2, IDICON, 0x82, false, ""});
    iconBottom = 8 + m.iconHeight + 2;
    message.x += m.iconWidth + 8;
    width = tw + 28 + m.iconWidth + 16;
  }
  out.Add(message);

  const uint32_t set = style & 0xF;
  int n = 0;
  switch (set) {
    case 0: n = 1; break;
    case 2: case 3: n = 3; break;
    case 1: case 4: case 5: case 8: n = 2; break;
    default: n = 0; break;
  }
  if (style & MB_HELP) ++n;
  if (style & MB_YESTOALL) ++n;
  if (style & MB_NOTOALL) ++n;
  if (!(n > 0)) AssertFailed("cItems > 0");
  if ((style & (MB_YESTOALL | MB_NOTOALL)) && (set == 0 || set == 8)) AssertFailed("FALSE");

  const int top = std::max(iconBottom, message.y + message.cy) + 8;
  const int rowWidth = n * 88 - 6;
  if (rowWidth + 32 >= width) width = rowWidth + 32;
  int left = (width - rowWidth) / 2;
  int contentBottom = top + 23;
  int height = contentBottom + 10;

  int defaultNumber = static_cast<int>((style >> 8) & 0xF) + 1;
  if (defaultNumber < 1 || defaultNumber > 6 || defaultNumber > n) defaultNumber = 1;
  auto addButton = [&](int id, CaptionIndex c) {
    ++gBox.buttons;
    const bool isDefault = gBox.buttons == defaultNumber;
    if (isDefault) gBox.focusId = id;
    out.Add(CDialogItem{CDialogItem::kButton, isDefault ? kDefButtonStyle : kButtonStyle, 0, left, top, 82, 23, id,
                        0x80, isDefault, gBox.captions[c]});
    left += 88;
  };
  const bool extras = set == 3 || set == 4;
  switch (set) {
    case 0: addButton(IDOK, ciOk); break;
    case 1: addButton(IDOK, ciOk); addButton(IDCANCEL, ciCancel); break;
    case 2: addButton(IDABORT, ciAbort); addButton(IDRETRY, ciRetry); addButton(IDIGNORE, ciIgnore); break;
    case 3:
    case 4:
      addButton(IDYES, ciYes);
      if (extras && (style & MB_YESTOALL)) addButton(IDYESTOALL, ciYesAll);
      addButton(IDNO, ciNo);
      if (extras && (style & MB_NOTOALL)) addButton(IDNOTOALL, ciNoAll);
      if (set == 3) addButton(IDCANCEL, ciCancel);
      break;
    case 5: addButton(IDRETRY, ciRetry); addButton(IDCANCEL, ciCancel); break;
    case 8: addButton(IDCONTINUE, ciContinue); addButton(IDABORT, ciAbort); break;
    default: break;
  }
  if (style & MB_HELP) addButton(IDHELPBUTTON, ciHelp);
  gBox.allowCancel = set == 1 || set == 3 || set == 5;
  gBox.cancelIsOk = set == 0;
  gBox.cancelIsNo = set == 4;

  if (style & (MB_DONTASKAGAIN | MB_DONTTELLAGAIN)) {
    const bool ask = (style & MB_DONTASKAGAIN) != 0;
    gBox.checkFlag = ask ? MB_DONTASKAGAIN : MB_DONTTELLAGAIN;
    const std::string& label = gBox.captions[ask ? ciAsk : ciTell];
    QString shown = BytesToQString(label);
    const int cw = fm.horizontalAdvance(shown);
    CDialogItem box{CDialogItem::kCheckBox, kCheckStyle, 0, 17, top + 35, cw + cw / 3, 16, IDCHECKBOX, 0x80, false, label};
    out.Add(box);
    contentBottom = box.y + box.cy;
    height = contentBottom + 8;
    width = std::max(width, box.x + box.cx);
  }
  if (contentBottom >= height) height = contentBottom + 16;
  if (width < rowWidth + 16) width = rowWidth + 16;
  // Dialog units are pixels here: nothing to convert.
  out.cx = width;
  out.cy = height;
}

const CDialogTemplate& LastMessageBoxTemplate() { return gBox.templ; }

int ZMessageBox(QWidget* owner, const char* text, const char* caption, uint32_t style, unsigned helpContext) {
  gBox.helpContext = helpContext;
  const std::string title = caption && *caption ? std::string(caption) : platform::ExecutablePath().substr(0, 1023);
  if ((style & 0xF0) == MB_ICONERROR && (style & MB_SYSTEMMODAL)) return PlatformBox(owner, text, title.c_str(), style);
  const ZMessageBoxMetrics m = CurrentMessageBoxMetrics();
  BuildMessageBoxTemplate(text, title.c_str(), style, m, gBox.templ);
  if (!(style & MB_NOSOUND)) QApplication::beep();
  MessageDialog dialog(owner, gBox.templ, style, m.font);
  return dialog.exec();
}

void SetStringResourceLoader(StringResourceLoader loader) { gLoader = loader; }

const char* LoadStringResource(int id) { return gLoader ? gLoader(id) : nullptr; }

void SetHelpOpener(HelpOpener opener) { gHelpOpener = std::move(opener); }

std::string HelpFilePath() {
  std::string path = platform::ExecutablePath();
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  return path + ".hlp";
}

namespace {

QWidget* MainWindowOr(WindowHandle owner) {
  if (owner) return static_cast<QWidget*>(owner);
  return QApplication::activeWindow();
}

// What a box closed without a choice answers.
int DismissedAnswer(uint32_t style) {
  switch (style & kBoxButtonMask) {
    case kBoxAskYesNo & kBoxButtonMask: return qaNo;
    case kBoxAskYesNoCancel & kBoxButtonMask: return qaCancel;
    default: return qaOk;
  }
}

int QuestionBoxHandler(void*, const QuestionBox& box) {
  if (LongOperationsClosing()) {
    // The program is closing: no box. The question asked right after an
    // operation's check reported the close is its "Terminate ...?".
    const bool terminate = TakeClosingAbort() && (box.style & kBoxButtonMask) == (kBoxAskYesNo & kBoxButtonMask);
    return terminate ? qaYes : DismissedAnswer(box.style);
  }
  const char* caption = LoadStringResource(box.captionId);
  return ZMessageBox(MainWindowOr(box.owner), box.text, caption ? caption : "", box.style, 0);
}

void FatalBox(const char* caption, const char* text) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    fprintf(stderr, "%s %s\n", caption ? caption : "", text ? text : "");
    return;
  }
  ZMessageBox(nullptr, text, caption, MB_ICONERROR, 0);
}

}  // namespace

void InstallMessageBox() {
  SetQuestionHandler(&QuestionBoxHandler, nullptr);
  SetFatalShowHandler(&FatalBox);
}
