// Widget tests run without a display: the offscreen platform, no desktop theme.
#include <gtest/gtest.h>

#include <QApplication>

#include "WinTestUtil.h"

int main(int argc, char** argv) {
  UseQuietOffscreenPlatform();
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
