// One libFuzzer target per check of tests/kit/decode_checks.h; the build
// names the check in NELVO_FUZZ_CHECK. A broken rule aborts, so that
// libFuzzer keeps the input that broke it.
#include "tests/kit/decode_checks.h"

#include <cstdio>
#include <cstdlib>

// A pixel block beyond this fails to allocate, as a 32-bit viewer's does
// long before 4 GiB: the fuzzer then also walks the out-of-memory path, and
// no single input can take the machine's memory.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=1";
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    std::string broken = NELVO_FUZZ_CHECK(Bytes(data, data + size));
    if (!broken.empty()) {
        std::fprintf(stderr, "%s: %s\n", NELVO_FUZZ_CHECK_NAME, broken.c_str());
        std::abort();
    }
    return 0;
}
