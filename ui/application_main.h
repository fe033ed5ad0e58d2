// The program's main function: makes the application, prepares what every part of the program relies on
// (the C numeric locale, the string table, the application's names for settings and the desktop), reads
// the command line and runs the event loop with an AppDelegate. Called once, from main, on the main thread.
#pragma once

int ApplicationMain(int argc, char** argv);
