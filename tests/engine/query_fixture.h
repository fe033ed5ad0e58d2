// A test database whose transaction query takes the unposted occurrences the test gives it, in place of the
// scheduler's, and notes the limits it was asked for; the query tests share it.
#pragma once

#include <vector>

#include "db_fixture.h"
#include "transaction.h"

namespace quenz::testing {

// The user the tests log in as, another one, and the day they take for today.
inline constexpr uint64_t kUser = 7;
inline constexpr uint64_t kOther = 3;
inline const QDate kToday(2024, 5, 15);

class QueryDB : public TestDB {
 public:
  std::vector<TTransaction> ghosts;
  std::vector<QDate> limits;
  // From how many transactions on the query's index is built on several threads (every step of it).
  void SplitIndexFrom(size_t transactions) {
    ParallelIndexFrom = transactions;
    KeysPerIndexHelper = transactions;
  }

 protected:
  void PostForQuery(QDate limit, std::vector<TTransaction>& out) override {
    limits.push_back(limit);
    out.insert(out.end(), ghosts.begin(), ghosts.end());
  }
};

}  // namespace quenz::testing
