// The entry of every Qt test program: one QApplication for the whole program, on the offscreen platform
// unless the caller chose another, and the C numeric locale that the program itself sets at start.
#include <QApplication>
#include <clocale>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  // Qt takes LC_NUMERIC from the environment; the engine's number parsing must never see a decimal comma.
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
