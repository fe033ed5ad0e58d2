// The program's entry. The application object comes with the shell; until then the program only starts Qt.
#include <QApplication>
#include <clocale>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  return 0;
}
