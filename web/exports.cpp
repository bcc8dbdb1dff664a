// The WebAssembly module is format/'s C interface and nothing else: the
// linker keeps its functions under their own names (CMakeLists.txt beside
// this file), and the package (package/qg3.js) calls them.
#include "format/c_api.h"

// JavaScript hands every address and size over as one 32-bit number.
static_assert(sizeof(void*) == 4 && sizeof(size_t) == 4, "a 32-bit WebAssembly module");
