// The entry of every Qt test program: one QApplication for the whole program, on the offscreen platform
// unless the caller chose another, and the C numeric locale that the program itself sets at start.
#include <QApplication>
#include <clocale>

#include <gtest/gtest.h>

#ifndef QUENZ_TEST_PLATFORM
#define QUENZ_TEST_PLATFORM "offscreen"
#endif

int main(int argc, char** argv) {
  // The program's own platform (the offscreen one, with the screens it asks for) unless the caller chose one.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QUENZ_TEST_PLATFORM);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  // Qt takes LC_NUMERIC from the environment; the engine's number parsing must never see a decimal comma.
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
