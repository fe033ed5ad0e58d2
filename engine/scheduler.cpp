// Posting of scheduled transactions and events. Stubs: the scheduler is built separately.
#include "database.h"

namespace quenz {

void TQuenzDB::ProcessScheduled() {}
void TQuenzDB::PostScheduledTransactions(QDate, std::vector<TTransaction>&) {}
void TQuenzDB::PostScheduledEvents(QDate, std::vector<TEvent>&) {}

}  // namespace quenz
