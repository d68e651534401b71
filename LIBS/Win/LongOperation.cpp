#include "LongOperation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <cstdio>
#include <string>

#include "Graphics.h"
#include "Operation.h"
#include "StateStore.h"

namespace {

TZLongOperationForm* gForm = nullptr;
bool gClosing = false;
bool gClosingAbort = false;  // the last sink call was a check that reported the close

// What a user does to a window; the fence drops it for the waiting windows.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      return true;
    default:
      return false;
  }
}

constexpr int kClientWidth = 444;

std::string FormatText(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string text(static_cast<size_t>(n), '\0');
  vsnprintf(text.data(), static_cast<size_t>(n) + 1, format, args);
  return text;
}

}  // namespace

TZLongOperationForm* TZLongOperationForm::Instance() { return gForm; }

TZLongOperationForm::TZLongOperationForm() : QWidget(nullptr, Qt::Tool) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  // A short step ("Sorting...") must not take the keyboard from the window
  // the user works in; only a window with Abort does (Arrange).
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowTitle(QString::fromUtf8("Выполняется операция..."));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  TFont font;
  font.Name = QStringLiteral("MS Sans Serif");
  font.Height = -10;
  QFont qfont = font.ToQFont();
  qfont.setStyleStrategy(QFont::PreferDefault);
  setFont(qfont);

  txtText = new QLabel(this);
  txtText->setAttribute(Qt::WA_TranslucentBackground);
  txtText->setTextFormat(Qt::PlainText);
  txtText->move(0, 2);
  txtText->hide();

  pbProgress = new QProgressBar(this);
  pbProgress->setRange(0, 100);
  pbProgress->setTextVisible(false);
  pbProgress->setGeometry((kClientWidth - 441) / 2, 0, 441, 7);
  pbProgress->hide();

  btnAbort = new QPushButton(QString::fromUtf8("Прервать"), this);
  btnAbort->setGeometry((kClientWidth - 75) / 2, 0, 75, 25);
  btnAbort->hide();
  connect(btnAbort, &QPushButton::clicked, this, [this] { btnAbortClick(); });

  setFixedWidth(kClientWidth);
  resize(kClientWidth, 4);
  if (ownerControl_) ownerWasEnabled_ = ownerControl_->isEnabled();
}

TZLongOperationForm::~TZLongOperationForm() {
  FormHide();
  if (gForm == this) gForm = nullptr;
}

void TZLongOperationForm::Release() {
  if (--refCount_ > 0) return;
  if (gForm == this) gForm = nullptr;
  delete this;
}

void TZLongOperationForm::ShowText(const char* format, va_list args) {
  txtText->setText(BytesToQString(FormatText(format, args)));
  Arrange();
}

bool TZLongOperationForm::SetAborted(bool aborted) {
  if (aborted == aborted_) return false;
  aborted_ = aborted;
  Arrange();
  return true;
}

void TZLongOperationForm::SetPercent(int percent) {
  if (percent == percent_) return;
  percent_ = percent;
  Arrange();
}

void TZLongOperationForm::ShowAbort(bool show) {
  abortShown_ = show;
  SetAborted(false);
  Arrange();
}

void TZLongOperationForm::Arrange() {
  const bool hasText = !txtText->text().isEmpty();
  if (ownerControl_ && disableOwner_) ownerControl_->setEnabled(false);
  if (!hasText) {
    SetPercent(0);
    if (!isVisible()) return;
  }
  int y = 2;
  if (hasText) {
    txtText->adjustSize();
    txtText->move(0, 2);
    txtText->show();
    y = txtText->height() + 4;
  } else {
    txtText->hide();
  }
  if (percent_ != 0) {
    pbProgress->move(pbProgress->x(), y);
    pbProgress->setValue(percent_);
    pbProgress->show();
    y += pbProgress->height() + 2;
  } else {
    pbProgress->hide();
  }
  if (abortShown_) {
    btnAbort->move(btnAbort->x(), y);
    btnAbort->show();
    y += btnAbort->height() + 2;
  } else {
    btnAbort->hide();
  }
  setFixedHeight(y + 2);
  if (!isVisible() && hasText) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QPoint centre = screen->geometry().center();
      move(centre.x() - width() / 2, centre.y() - height() / 2);
    }
    show();
  } else if (isVisible() && !hasText) {
    hide();
  }
  if (isVisible()) {
    raise();
    if (abortShown_ && !activated_) {
      // Abort by key: the window takes the keyboard (Esc, Space, Enter).
      previousActive_ = QApplication::activeWindow();
      activated_ = true;
      activateWindow();
      btnAbort->setFocus(Qt::OtherFocusReason);
    }
  }
  DispatchPendingMessages(nullptr);
}

void TZLongOperationForm::FormHide() {
  if (fenced_) {
    qApp->removeEventFilter(this);
    fenced_ = false;
  }
  if (activated_) {
    activated_ = false;
    if (previousActive_ && previousActive_->isVisible()) previousActive_->activateWindow();
    previousActive_ = nullptr;
  }
  if (ownerControl_) ownerControl_->setEnabled(ownerWasEnabled_);
}

void TZLongOperationForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!fenced_ && qApp) {
    // Installed last, so it sees input before the filters already there
    // (the main menu's shortcuts among them).
    qApp->installEventFilter(this);
    fenced_ = true;
  }
}

void TZLongOperationForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  FormHide();
}

void TZLongOperationForm::keyPressEvent(QKeyEvent* event) {
  // Enter stops as Esc does: the window has no default button of its own to take it.
  const int key = event->key();
  if ((key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) && abortShown_) {
    btnAbortClick();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TZLongOperationForm::eventFilter(QObject* watched, QEvent* event) {
  if (!IsUserInput(event->type())) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return false;
  // This window, a box asked from inside the work and the popups of either
  // take input; the windows the work runs for wait until it ends.
  const QWidget* window = widget->window();
  return !(window == this || window->isModal() || window->windowType() == Qt::Popup);
}

// ---- the sink ---------------------------------------------------------------

class LongOperationSink : public ZOperationSink {
 public:
  void Attach(ZOperation&) override {
    gClosingAbort = false;
    if (gForm) gForm->AddRef();
  }
  void Detach(ZOperation&) override {
    gClosingAbort = false;
    if (gForm) gForm->Release();
  }
  void Finish(ZOperation& op) override {
    gClosingAbort = false;
    if (gForm && op.HoldsWindow() == 0) gForm->Release();
  }
  void ShowText(ZOperation& op, const char* format, va_list args) override {
    gClosingAbort = false;
    Window(op)->ShowText(format, args);
  }
  void SetPercent(ZOperation& op, int percent) override {
    gClosingAbort = false;
    Window(op)->SetPercent(percent);
  }
  void ShowAbort(ZOperation& op, bool show) override {
    gClosingAbort = false;
    Window(op)->ShowAbort(show);
  }
  bool CheckAbort(ZOperation& op) override {
    TZLongOperationForm* form = Window(op);
    const bool aborted = form->Aborted();
    form->SetAborted(false);
    gClosingAbort = gClosing;
    return aborted || gClosing;
  }

 private:
  static TZLongOperationForm* Window(ZOperation& op) {
    if (!gForm) {
      gForm = new TZLongOperationForm();
      op.SetHoldsWindow(1);
    }
    return gForm;
  }
};

void InstallLongOperationSink() {
  static LongOperationSink sink;
  SetDefaultOperationSink(&sink);
}

void SetLongOperationsClosing(bool closing) {
  gClosing = closing;
  gClosingAbort = false;
}

bool LongOperationsClosing() { return gClosing; }

bool TakeClosingAbort() {
  const bool taken = gClosingAbort;
  gClosingAbort = false;
  return taken;
}
