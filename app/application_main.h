// The program's main function: makes the application, prepares what every part of the program relies on
// (the C numeric locale, the string table, the application's names for settings and the desktop), reads
// the command line, opens the documents it names and runs the event loop with an AppDelegate, the
// DocumentController and the DocumentWindowManager that joins them. Called once, from main, on the main thread.
#pragma once


#include "app_delegate.h"

// `screenshots`: what the screenshot options of the command line run (see ScreenshotModes).
int ApplicationMain(int argc, char** argv, const ScreenshotModes& screenshots = {});
