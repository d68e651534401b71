#pragma once
// The application object of the window.
#include <QApplication>

class TApplication : public QApplication {
 public:
  using QApplication::QApplication;

  // An exception that escapes a command is shown, and the program goes on.
  // Events are dispatched behind a recovery barrier: a processor fault in
  // event handling that no command guards ends the program with its report,
  // never jumping back over the dispatch into a command further out.
  bool notify(QObject* receiver, QEvent* event) override;
};
