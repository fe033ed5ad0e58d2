#pragma once
// Work split into parts that run side by side: the calling thread and the process's helper threads take the
// parts in turn, and all have ended before RunParts returns. The helpers are started once and wait for the
// next work: a thread started for each part, each time, cost the work more than some of its parts took
// (starting one waits for the process's address space, which a load or a walk faulting pages in holds, and
// at a million transactions the last of the query index's threads began 15 ms after the first). The calling
// thread takes parts too, so that the work ends without any helper (none could be started, or all are busy
// with other work, also work of the part that called). What a part throws is thrown here once all have
// ended. Parts must not wait for one another: any of them may run after the others on one thread.
#include <cstddef>
#include <exception>
#include <vector>

namespace quenz {

namespace detail {

// Calls call(context, p) for each p below parts and returns once every call has returned; the calls throw
// nothing.
void RunPartsOn(size_t parts, void (*call)(const void* context, size_t part), const void* context);

}  // namespace detail

template <class Work>
void RunParts(size_t parts, const Work& work) {
  std::vector<std::exception_ptr> failures(parts);
  const auto run = [&](size_t p) {
    try {
      work(p);
    } catch (...) {
      failures[p] = std::current_exception();
    }
  };
  detail::RunPartsOn(
      parts, [](const void* context, size_t p) { (*static_cast<const decltype(run)*>(context))(p); }, &run);
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quenz
