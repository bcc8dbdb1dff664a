// The WIC decoder's reader under the fuzzer (tests/kit/wic_reader_checks.h):
// the input is the stream. A broken rule aborts, so that libFuzzer keeps
// the input.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/kit/wic_reader_checks.h"

extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=1";
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    std::string broken = CheckWicReader(Bytes(data, data + size));
    if (!broken.empty()) {
        std::fprintf(stderr, "wic_reader: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
