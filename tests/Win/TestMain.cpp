// Widget tests run without a display: the offscreen platform, no desktop theme.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>

namespace {
// The offscreen platform reports every window call it cannot do; those are noise.
void QuietHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const QByteArray text = message.toLocal8Bit();
  if (std::strstr(text.constData(), "This plugin does not support")) return;
  if (type != QtDebugMsg) fprintf(stderr, "%s\n", text.constData());
}
}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("QT_QPA_PLATFORMTHEME");
  qInstallMessageHandler(&QuietHandler);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
