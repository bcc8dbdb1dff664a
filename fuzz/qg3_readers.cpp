// qg3's picture readers under the fuzzer (tests/kit/qg3_reader_checks.h). A
// broken rule aborts, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/kit/qg3_reader_checks.h"

extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=256:detect_leaks=1";
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    std::string broken = CheckQg3Readers(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "qg3_readers: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
