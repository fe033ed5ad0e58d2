// How a controller closes itself: the popover, sheet or window that shows it closes, without asking
// anyone (the "dismiss" of the editors, the picker, the prompt and the period sheet). Main thread only.
#pragma once

class QWidget;

void dismissController(QWidget* controller);
