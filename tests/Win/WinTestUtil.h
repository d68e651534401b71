#pragma once
// Helpers of the widget tests: synthetic mouse input and polling of the event loop.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QWidget>
#include <functional>

inline void SendMouse(QWidget* target, QEvent::Type type, int x, int y, Qt::MouseButton button) {
  const QPointF local(x, y);
  const QPointF global = target->mapToGlobal(local);
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
  QMouseEvent event(type, local, global, button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

// Runs the event loop until done() holds or the time is up; answers done().
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

#include <QApplication>
#include <QDialog>
#include <QTimer>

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
