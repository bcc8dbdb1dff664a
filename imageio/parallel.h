// One way of sharing work between threads, for the files of a batch and the
// pieces of one PNG alike.
#pragma once

#include <cstddef>
#include <functional>

// Runs task(0) … task(count - 1), each once, on the calling thread and up
// to `threads` - 1 more, each taking the next index as it becomes free.
// Threads that the system will not start are done without: those that did
// start share the work. The first exception a task throws stops the
// handing out of indices, and is thrown again once every thread has
// stopped.
void ParallelFor(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t)>& task);
