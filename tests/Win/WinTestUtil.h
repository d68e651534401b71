#pragma once
// Helpers of the widget tests: input as the window system delivers it, and
// polling of the event loop.
//
// Mouse and keys go through the widget's window (QWindowSystemInterface), where
// a mouse grab, a modal window or an open popup decides who gets them, as on a
// desktop. Handing an event to a widget directly would skip exactly that.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <vector>

// Widget tests run on the offscreen platform, without the desktop's theme.
// That platform reports every window call it cannot do; those are noise.
inline void UseQuietOffscreenPlatform() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("QT_QPA_PLATFORMTHEME");
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    const QByteArray text = message.toLocal8Bit();
    if (text.contains("This plugin does not support")) return;
    if (type != QtDebugMsg) fprintf(stderr, "%s\n", text.constData());
  });
}

// The window of widget and the point of it in that window.
inline QWindow* WindowOf(QWidget* widget) {
  QWidget* top = widget->window();
  if (!top->windowHandle()) top->winId();  // the native window exists from now on
  return top->windowHandle();
}
inline QPoint InWindow(QWidget* widget, QPoint at) { return widget->mapTo(widget->window(), at); }

// Press, release or move at (x, y) of target.
inline void SendMouse(QWidget* target, QEvent::Type type, int x, int y, Qt::MouseButton button) {
  QWindow* window = WindowOf(target);
  const QPoint at = InWindow(target, QPoint(x, y));
  switch (type) {
    case QEvent::MouseButtonPress: QTest::mousePress(window, button, Qt::NoModifier, at); break;
    case QEvent::MouseButtonRelease: QTest::mouseRelease(window, button, Qt::NoModifier, at); break;
    default: QTest::mouseMove(window, at); break;
  }
}

// A click at a point of widget (its centre by default).
inline void ClickAt(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::mouseClick(WindowOf(widget), button, modifiers, InWindow(widget, at));
}
inline void Click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
  ClickAt(widget, widget->rect().center(), button);
}

// A click on a check box's box, which a click at the centre of a wide one may miss.
inline void ClickCheckBox(QWidget* box) { ClickAt(box, QPoint(box->height() / 2, box->height() / 2)); }

// A key typed into the window of widget; it reaches the window's focus widget.
inline void TypeKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(WindowOf(widget), key, modifiers);
}
// Text typed into the window of widget, one key per character.
inline void TypeText(QWidget* widget, const QString& text) {
  for (QChar c : text) QTest::keyClick(WindowOf(widget), c.toLatin1());
}

// Clicks the first of the standard buttons that the dialog's button box has
// (Open or Save, say); answers whether there was one.
inline bool PressDialogButton(QDialog* dialog, std::initializer_list<QDialogButtonBox::StandardButton> which) {
  for (auto* box : dialog->findChildren<QDialogButtonBox*>()) {
    for (QDialogButtonBox::StandardButton b : which) {
      if (QPushButton* button = box->button(b)) {
        Click(button);
        return true;
      }
    }
  }
  return false;
}

// Runs the event loop until done() holds or the time is up; answers done().
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Picks an item of a drop-down list with two clicks; answers whether it was picked.
inline bool ChooseComboItem(QComboBox* combo, int index) {
  Click(combo);
  QAbstractItemView* view = combo->view();
  if (!WaitUntil([view] { return view->isVisible(); })) return false;
  const QModelIndex item = combo->model()->index(index, 0);
  view->scrollTo(item);
  ClickAt(view->viewport(), view->visualRect(item).center());
  return WaitUntil([view] { return !view->isVisible(); }) && combo->currentIndex() == index;
}

// Runs the event loop until done() holds or the time is up; answers done().
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Acts once on the modal dialog that comes up, from a repeating short timer,
// so that a box under test never waits for a user.
class ModalDriver {
 public:
  explicit ModalDriver(std::function<void(QDialog*)> act) : act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      ++runs_;
      timer_.stop();
      act_(dialog);
    });
    timer_.start(5);
  }
  int Runs() const { return runs_; }

 private:
  std::function<void(QDialog*)> act_;
  QTimer timer_;
  int runs_ = 0;
};

// Clicks a button of the modal dialog that comes up, as a user would. A click
// that does not close the dialog is a failure: the dialog is then closed from
// code (so that the test goes on) and Missed() says so.
class ModalClicker {
 public:
  explicit ModalClicker(std::function<QWidget*(QDialog*)> button) : button_(std::move(button)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      if (dialog == clicked_) {
        // Still there a while after the click: the click never reached the button.
        if (++waits_ < 20) return;
        missed_ = true;
        dialog->reject();
        if (dialog->isVisible()) dialog->done(0);
        return;
      }
      clicked_ = dialog;
      QObject::connect(dialog, &QDialog::finished, &timer_, [this] { clicked_ = nullptr; });
      waits_ = 0;
      ++runs_;
      if (QWidget* target = button_(dialog)) Click(target);
    });
    timer_.start(5);
  }
  int Runs() const { return runs_; }
  bool Missed() const { return missed_; }

 private:
  std::function<QWidget*(QDialog*)> button_;
  QTimer timer_;
  QDialog* clicked_ = nullptr;  // clicked and not finished yet
  int waits_ = 0;
  int runs_ = 0;
  bool missed_ = false;
};

// Runs act on each modal dialog in turn as it comes up.
class ModalScript {
 public:
  explicit ModalScript(std::vector<std::function<void(QDialog*)>> acts) : acts_(std::move(acts)) {
    static int scripts = 0;
    id_ = ++scripts;
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (next_ >= acts_.size()) return;
      // The shown modal dialog this script has not met yet. A later dialog may
      // take the address of an earlier one, and the modal stack may still name
      // a dialog that is closing: look at the visible windows themselves.
      for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (!dialog || !dialog->isVisible() || !dialog->isModal() || dialog->property("scripted").toInt() == id_)
          continue;
        acts_[next_](dialog);
        if (dialog->isVisible()) return;  // not taken yet: again on the next tick
        dialog->setProperty("scripted", id_);
        ++next_;
        return;
      }
    });
    timer_.start(10);
  }
  size_t Ran() const { return next_; }

 private:
  std::vector<std::function<void(QDialog*)>> acts_;
  size_t next_ = 0;
  int id_ = 0;
  QTimer timer_;
};
