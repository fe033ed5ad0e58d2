// What a ScheduleEditController tells the form that opened it (the transaction form): the whole recurrence
// after every change of one of its controls. Main thread only.
#pragma once

#include "schedule.h"

class ScheduleEditControllerDelegate {
 public:
  virtual ~ScheduleEditControllerDelegate() = default;
  // The recurrence as the schedule form now holds it, every field read from its controls.
  virtual void onScheduleUpdated(quenz::TSchedule schedule) = 0;
};
