// A fault inside GetPicture that the host handles: the plug-in must free what
// it holds while the host unwinds the stack past it.
//
// The host side is written as a compiler without __try would: its own
// exception-registration record, whose handler unwinds the frames above it
// with RtlUnwind (which runs the plug-in's clean-up) and then resumes the
// test after the call.
#include "tests/kit/suite.h"

namespace {

struct HostFrame {
    HostFrame* next; // the registration record the system walks
    void* handler;
    void* resume[5]; // __builtin_setjmp buffer
    DWORD code;
};

extern "C" EXCEPTION_DISPOSITION __cdecl HostHandler(EXCEPTION_RECORD* record, void* frame,
                                                    CONTEXT*, void*)
{
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        return ExceptionContinueSearch;
    }
    auto* host = static_cast<HostFrame*>(frame);
    host->code = record->ExceptionCode;
    RtlUnwind(frame, nullptr, record, nullptr);
    __builtin_longjmp(host->resume, 1);
}

// Calls GetPicture with the host's handler around it. Returns the exception
// code that reached the host, or 0 when the call returned (its result in
// `result`).
__attribute__((noinline)) DWORD CallHandlingFaults(const ExportTable& dll, const char* source,
                                                   std::uint32_t length, HGLOBAL* header,
                                                   HGLOBAL* pixels, int* result)
{
    HostFrame frame{};
    frame.handler = reinterpret_cast<void*>(&HostHandler);
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(frame.next));
    if (__builtin_setjmp(frame.resume) == 0) {
        __asm__ __volatile__("movl %0, %%fs:0" : : "r"(&frame) : "memory");
        *result = dll.getPicture(source, length, 1, header, pixels, nullptr, 0);
    }
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(frame.next) : "memory");
    return *static_cast<DWORD volatile*>(&frame.code);
}

// What the host sees of a read from a no-access page: an access violation,
// or, under qemu's i386 emulator, which reports a fault on such a page as an
// illegal instruction, that code instead. The scripts say when we run
// emulated; natively only the true code will do.
bool IsFaultOnTheGuardPage(DWORD code)
{
    char emulated[2] = {};
    bool underQemu = GetEnvironmentVariableA("NELVO_I386_EMULATED", emulated, sizeof emulated) == 1 &&
                     emulated[0] == '1';
    return code == static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION) ||
           (underQemu && code == static_cast<DWORD>(EXCEPTION_ILLEGAL_INSTRUCTION));
}

SIZE_T AvailableAddressSpace()
{
    MEMORYSTATUS status;
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    return status.dwAvailVirtual;
}

TEST_F(ExportsTest, FaultPassingThroughGetPictureFreesItsBlocks)
{
    // 32 MiB of pixels; the memory holds only half the rows, and the length
    // claims the rest lies after them, where a no-access page is.
    const std::uint32_t width = 4096, height = 4096;
    Bytes qg3 = Qg3Picture(width, height);
    GuardedBytes half(Bytes(qg3.begin(), qg3.begin() + static_cast<std::ptrdiff_t>(qg3.size() / 2)));
    const auto length = static_cast<std::uint32_t>(qg3.size());

    SIZE_T before = AvailableAddressSpace();
    // Were the blocks leaked, 200 rounds would take 6.4 GiB: far more than a
    // 32-bit process has.
    for (int round = 0; round < 200; ++round) {
        HGLOBAL header = kUntouchedHandle;
        HGLOBAL pixels = kUntouchedHandle;
        int result = 12345;
        DWORD code = CallHandlingFaults(dll, half.data(), length, &header, &pixels, &result);
        ASSERT_TRUE(IsFaultOnTheGuardPage(code)) << "round " << round << ": exception 0x" << std::hex
                                                  << code;
        EXPECT_EQ(result, 12345) << "the call must not have returned";
        EXPECT_EQ(header, kUntouchedHandle);
        EXPECT_EQ(pixels, kUntouchedHandle);
    }
    SIZE_T after = AvailableAddressSpace();
    EXPECT_LT(before - std::min(before, after), SIZE_T{64} << 20)
        << "address space lost: " << (before - after) / 1048576 << " MiB";

    // And the module still decodes afterwards.
    GuardedBytes whole(qg3);
    Bitmap bitmap;
    ASSERT_EQ(dll.getPicture(whole.data(), whole.size(), 1, &bitmap.header, &bitmap.pixels, nullptr, 0),
              kResultOk);
    Bytes pixels = bitmap.PixelBytes();
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 2 * width), ExpectedBitmapRow(qg3, 0));
}

} // namespace
