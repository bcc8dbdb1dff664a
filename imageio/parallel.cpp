/*
 * Hands indices 0 to count - 1 to the calling thread and its helpers through one atomic counter;
 * each thread takes the next index until it reaches count. The first exception is kept under a
 * mutex and the counter is pushed to count. It is thrown again once every helper has joined.
 */
#include "imageio/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

void ParallelFor(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t)>& task)
{
    std::atomic<std::size_t> next{0};
    std::mutex failedMutex;
    std::exception_ptr failed;
    auto work = [&] {
        try {
            for (std::size_t i = next++; i < count; i = next++) {
                task(i);
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(failedMutex);
            if (!failed) {
                failed = std::current_exception();
            }
            next = count; // the others stop before their next index
        }
    };
    std::vector<std::thread> helpers;
    // At least one thread, and at most one per index: count 3 with 8 threads starts 2 helpers, and
    // count 0 starts none, so the caller's loop ends at once.
    const std::size_t wanted = std::min<std::size_t>(std::max(1u, threads), count);
    helpers.reserve(wanted > 0 ? wanted - 1 : 0);
    for (std::size_t t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // a process or memory limit: fewer threads do the work
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    // The helpers hold references to these locals, so each must be joined before the function
    // returns or throws.
    work();
    for (auto& helper : helpers) {
        helper.join();
    }
    if (failed) {
        std::rethrow_exception(failed);
    }
}
