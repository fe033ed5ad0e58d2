// The program's entry hands everything to the application's main function, with the screenshot modes
// (whose scenes the shell does not carry).
#include "application_main.h"
#include "screenshooter.h"

int main(int argc, char** argv) { return ApplicationMain(argc, argv, Screenshooter::programModes()); }
