// The program's entry hands everything to the application's main function.
#include "application_main.h"

int main(int argc, char** argv) { return ApplicationMain(argc, argv); }
