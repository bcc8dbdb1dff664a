# WebAssembly for the browser package: clang's wasm32 target and lld's
# wasm-ld, with the C and C++ headers of Debian's WASI packages
# (libc++-14-dev-wasm32, wasi-libc). format/ calls no library function, so
# nothing but our own code is linked: no C library, no start-up code, no
# imports but the memory (web/CMakeLists.txt). Every current browser and
# Node from 16.4 on run WebAssembly SIMD, which the widening to RGBA uses.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# The compiler test would link a program with the C library's start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
# Bulk memory lets the compiler copy and fill without a C library's memcpy.
set(CMAKE_CXX_FLAGS_INIT "-msimd128 -mbulk-memory -fno-exceptions -fno-rtti")
