#include "Application.h"

#include <exception>

#include "ExceptionDialog.h"
#include "MyString.h"
#include "Questions.h"

bool TApplication::notify(QObject* receiver, QEvent* event) {
  RecoveryBarrier barrier;
  try {
    return QApplication::notify(receiver, event);
  } catch (const MyString& e) {
    ErrorMessage(nullptr, "%s", e.Text());
  } catch (const std::exception& e) {
    ErrorMessage(nullptr, "%s", e.what());
  }
  return false;
}
