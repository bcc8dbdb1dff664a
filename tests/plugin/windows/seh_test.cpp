// The plug-in's exception-registration records on the thread's chain at
// fs:[0]: every export leaves the chain as it found it, and a fault inside
// GetPicture that the host handles frees what the plug-in holds while the
// host unwinds the stack past it, one guard record or two.
//
// The host side is written as a compiler without __try would: its own
// exception-registration record, whose handler unwinds the frames above it
// with RtlUnwind (which runs the plug-in's clean-up) and then resumes the
// test after the call.
#include "tests/kit/suite.h"

#include <functional>
#include <string>

namespace {

// The head of this thread's exception-registration chain.
void* ChainHead()
{
    void* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}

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
// `result`). Either way the host's own record must head the chain again
// when control is back in the host: the test fails otherwise.
__attribute__((noinline)) DWORD CallHandlingFaults(const ExportTable& dll, const char* source,
                                                   std::uint32_t length, std::uint32_t flags,
                                                   HGLOBAL* header, HGLOBAL* pixels, int* result)
{
    HostFrame frame{};
    frame.handler = reinterpret_cast<void*>(&HostHandler);
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(frame.next));
    if (__builtin_setjmp(frame.resume) == 0) {
        __asm__ __volatile__("movl %0, %%fs:0" : : "r"(&frame) : "memory");
        *result = dll.getPicture(source, length, flags, header, pixels, nullptr, 0);
    }
    EXPECT_EQ(ChainHead(), static_cast<void*>(&frame)) << "the chain above the host was left linked";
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
        DWORD code = CallHandlingFaults(dll, half.data(), length, kSourceInMemory, &header, &pixels,
                                        &result);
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

TEST_F(ExportsTest, EveryExportLeavesTheChainAsItFoundIt)
{
    // One row for each way out of each export. A guard record left linked
    // on any of them would point the chain into a dead stack frame, where
    // the next exception on this thread would look for a handler.
    Bytes qg3 = Qg3Picture(5, 3);
    TempFile picture(qg3);
    TempFile notQg3(Bytes(64, 'x'));
    TempFile cut(Bytes(qg3.begin(), qg3.end() - 1));
    Bytes tooLarge = Qg3Header(0x10000, 0x10000);    // refused before allocating
    Bytes unallocatable = Qg3Header(0x7FFFFFFE, 1); // 4 GiB: the allocation fails
    TempFile tooLargeFile(tooLarge);
    TempFile unallocatableFile(unallocatable);
    const std::string missing = MissingPath();
    GuardedBytes inMemory(qg3);
    GuardedBytes notQg3InMemory(Bytes(16, 'x'));
    GuardedBytes tooLargeInMemory(tooLarge);
    GuardedBytes unallocatableInMemory(unallocatable);

    auto fromFile = [this](const char* path) {
        return [this, path] { return DecodeAndFree(dll, path, 0, 0); };
    };
    auto fromMemory = [this](const GuardedBytes& bytes, std::uint32_t length) {
        const char* data = bytes.data();
        return [this, data, length] { return DecodeAndFree(dll, data, length, kSourceInMemory); };
    };
    auto info = [this](const char* source, std::uint32_t flags) {
        return [this, source, flags] {
            PictureInfo record{};
            return dll.getPictureInfo(source, 0, flags, &record);
        };
    };
    auto supported = [this](const char* name, const GuardedBytes* block) {
        auto address = block == nullptr ? 0 : reinterpret_cast<std::uintptr_t>(block->data());
        return [this, name, address] { return dll.isSupported(name, address); };
    };
    char text[64];
    const struct {
        const char* name;
        std::function<int()> call;
        int result;
    } rows[] = {
        {"GetPicture, file", fromFile(picture.path()), kResultOk},
        {"GetPicture, file, missing", fromFile(missing.c_str()), kResultNotQg3},
        {"GetPicture, file, not QG3", fromFile(notQg3.path()), kResultNotQg3},
        {"GetPicture, file, too large", fromFile(tooLargeFile.path()), kResultNoMemory},
        {"GetPicture, file, no block", fromFile(unallocatableFile.path()), kResultNoMemory},
        {"GetPicture, file, cut short", fromFile(cut.path()), kResultReadError},
        {"GetPicture, memory", fromMemory(inMemory, inMemory.size()), kResultOk},
        {"GetPicture, memory, not QG3", fromMemory(notQg3InMemory, 16), kResultNotQg3},
        {"GetPicture, memory, too large", fromMemory(tooLargeInMemory, 16), kResultNoMemory},
        {"GetPicture, memory, no block", fromMemory(unallocatableInMemory, 16), kResultNoMemory},
        {"GetPicture, memory, cut short", fromMemory(inMemory, inMemory.size() - 1), kResultReadError},
        {"GetPictureInfo, file", info(picture.path(), 0), kResultOk},
        {"GetPictureInfo, file, not QG3", info(notQg3.path(), 0), kResultNotQg3},
        {"GetPictureInfo, memory", info(inMemory.data(), kSourceInMemory), kResultOk},
        {"GetPictureInfo, memory, not QG3", info(notQg3InMemory.data(), kSourceInMemory), kResultNotQg3},
        {"IsSupported, file", supported(picture.path(), nullptr), 1},
        {"IsSupported, file, not QG3", supported(notQg3.path(), nullptr), 0},
        {"IsSupported, memory", supported(nullptr, &inMemory), 1},
        {"IsSupported, memory, not QG3", supported(nullptr, &notQg3InMemory), 0},
        {"GetPluginInfo", [&] { return dll.getPluginInfo(0, text, sizeof text); }, 4},
    };
    for (const auto& row : rows) {
        void* before = ChainHead();
        EXPECT_EQ(row.call(), row.result) << row.name;
        EXPECT_EQ(ChainHead(), before) << row.name;
    }
}

TEST_F(ExportsTest, FaultUnderTwoGuardRecordsUnwindsBoth)
{
    // A file name that runs into a no-access page without a terminator: the
    // system's open faults while reading it, inside the header test, whose
    // guard record lies on top of GetPicture's own. The host must see the
    // fault, both records must come off the chain as the host unwinds, and
    // the module must decode as before afterwards.
    Bytes qg3 = Qg3Picture(3, 2);
    TempFile picture(qg3);
    const std::string path = picture.path();
    GuardedBytes unterminated(Bytes(path.begin(), path.end()));

    HGLOBAL header = kUntouchedHandle;
    HGLOBAL pixels = kUntouchedHandle;
    int result = 12345;
    void* before = ChainHead();
    DWORD code = CallHandlingFaults(dll, unterminated.data(), 0, 0, &header, &pixels, &result);
    ASSERT_TRUE(IsFaultOnTheGuardPage(code)) << "exception 0x" << std::hex << code
                                             << "; the call returned " << std::dec << result;
    EXPECT_EQ(result, 12345) << "the call must not have returned";
    EXPECT_EQ(header, kUntouchedHandle);
    EXPECT_EQ(pixels, kUntouchedHandle);
    EXPECT_EQ(ChainHead(), before);

    Bitmap bitmap;
    ASSERT_EQ(DecodeInto(dll, picture.path(), 0, 0, bitmap), kResultOk);
    ExpectBitmapOf(qg3, bitmap);
}

} // namespace
