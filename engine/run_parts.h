#pragma once
// Work split into parts that run side by side: the first on the calling thread, the others on helper
// threads of their own, all ended before RunParts returns. A helper that cannot be started (no thread to
// spare, or no memory for one) leaves its part to the calling thread; what a part throws is thrown here
// once all have ended.
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace quenz {

template <class Work>
void RunParts(size_t parts, const Work& work) {
  std::vector<std::exception_ptr> failures(parts);
  auto run = [&](size_t p) {
    try {
      work(p);
    } catch (...) {
      failures[p] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  std::vector<size_t> here{0};
  helpers.reserve(parts);
  here.reserve(parts);
  for (size_t p = 1; p < parts; ++p) {
    try {
      helpers.emplace_back(run, p);
    } catch (...) {
      here.push_back(p);
    }
  }
  for (size_t p : here) run(p);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quenz
