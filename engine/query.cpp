// Reads and the period query of transactions. Stubs: the query is built separately.
#include "database.h"

namespace quenz {

bool TQuenzDB::GetTransaction(uint64_t, TTransaction&, bool) { return false; }
bool TQuenzDB::GetTransactions(std::vector<TTransaction>& out, bool) {
  out.clear();
  return false;
}
uint64_t TQuenzDB::QueryTransactions(std::vector<TTransaction>& out, uint64_t&, QDate&, QDate&, std::set<uint64_t>&,
                                     const std::vector<uint64_t>&, const std::vector<uint64_t>&,
                                     const std::vector<uint64_t>&, const std::vector<uint64_t>&,
                                     const std::vector<uint64_t>&, bool, bool, bool, uint32_t, bool, bool, bool) {
  out.clear();
  return 0;
}

}  // namespace quenz
