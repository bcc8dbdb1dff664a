// Thousands of calls into the real module through success and every kind of
// failure, after which the process holds no more handles and no more memory
// than before them. The module's own counts cannot be seen from a host, so
// the test watches what a viewer's process would lose.
#include "tests/kit/suite.h"
#include "tests/plugin/windows/windows_inputs.h"

#include <functional>
#include <vector>

namespace {

struct Usage {
    unsigned long handles;  // the process's open kernel handles
    SIZE_T heapBytes;       // bytes in use in the process heap, where blocks live
    SIZE_T committedBytes;  // private memory committed anywhere in the process
};

// Counted by asking after every handle value in turn: Wine answers
// GetProcessHandleCount with 0. Handle values are multiples of 4, and the
// system hands out the lowest free one, so lost handles fill this range.
unsigned long OpenHandles()
{
    unsigned long count = 0;
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
        }
    }
    return count;
}

SIZE_T BusyHeapBytes()
{
    HANDLE heap = GetProcessHeap();
    SIZE_T busy = 0;
    PROCESS_HEAP_ENTRY entry{};
    HeapLock(heap);
    while (HeapWalk(heap, &entry)) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
            busy += entry.cbData;
        }
    }
    HeapUnlock(heap);
    return busy;
}

// Summed over the address space: Wine's process counters report 0 for
// private usage.
SIZE_T CommittedPrivateBytes()
{
    SIZE_T committed = 0;
    MEMORY_BASIC_INFORMATION region;
    std::uintptr_t at = 0;
    while (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            committed += region.RegionSize;
        }
        std::uintptr_t next = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (next <= at) {
            break; // wrapped at the top of the address space
        }
        at = next;
    }
    return committed;
}

Usage Measure()
{
    return Usage{OpenHandles(), BusyHeapBytes(), CommittedPrivateBytes()};
}

TEST_F(ExportsTest, ThousandsOfCallsLeaveHandlesAndMemoryFlat)
{
    const Bytes small = Qg3Picture(17, 9);
    // Over 512 KiB of pixels: the heap takes a block this large straight
    // from the system, so a lost one shows in private memory too.
    const Bytes large = Qg3Picture(600, 500);
    Bytes cutRows = Qg3Picture(40, 20);
    cutRows.resize(cutRows.size() - 100);
    const Bytes cutHeader(small.begin(), small.begin() + 10);
    TempFile smallFile(small), cutRowsFile(cutRows), cutHeaderFile(cutHeader);
    TempFile notPicture(Bytes(300, 'x')), overflowing(Qg3Header(0x80000000u, 1));
    TempFile lockedFile(small);
    GuardedBytes smallMemory(small), largeMemory(large), cutRowsMemory(cutRows);
    // 2 GiB of pixels: fits 32 bits, but no 32-bit process can have it.
    GuardedBytes tooLarge(Qg3Header(32768, 32768));
    TempFolder folder("nelvo-leak-folder");
    HeldWithoutSharing held(lockedFile.path());
    const std::string missing = MissingPath();

    struct Call {
        const char* name;
        std::function<int()> run;
        int result;
    };
    auto picture = [&](const char* source, std::uint32_t length, std::uint32_t flags) {
        return DecodeAndFree(dll, source, length, flags);
    };
    auto info = [&](const char* source, std::uint32_t flags) {
        PictureInfo record{};
        return dll.getPictureInfo(source, 0, flags, &record);
    };
    const std::uint32_t inMemory = kSourceInMemory;
    const std::vector<Call> calls = {
        {"picture from a file", [&] { return picture(smallFile.path(), 0, 0); }, kResultOk},
        {"picture from memory", [&] { return picture(smallMemory.data(), smallMemory.size(), inMemory); }, kResultOk},
        {"large picture", [&] { return picture(largeMemory.data(), largeMemory.size(), inMemory); }, kResultOk},
        {"rows cut, file", [&] { return picture(cutRowsFile.path(), 0, 0); }, kResultReadError},
        {"rows cut, memory", [&] { return picture(cutRowsMemory.data(), cutRowsMemory.size(), inMemory); }, kResultReadError},
        {"header cut, file", [&] { return picture(cutHeaderFile.path(), 0, 0); }, kResultNotQg3},
        {"header cut, memory", [&] { return picture(smallMemory.data(), 10, inMemory); }, kResultNotQg3},
        {"not a picture", [&] { return picture(notPicture.path(), 0, 0); }, kResultNotQg3},
        {"missing file", [&] { return picture(missing.c_str(), 0, 0); }, kResultNotQg3},
        {"a folder", [&] { return picture(folder.path.c_str(), 0, 0); }, kResultNotQg3},
        {"held without sharing", [&] { return picture(lockedFile.path(), 0, 0); }, kResultNotQg3},
        {"sizes overflow", [&] { return picture(overflowing.path(), 0, 0); }, kResultNoMemory},
        {"too large to allocate", [&] { return picture(tooLarge.data(), tooLarge.size(), inMemory); }, kResultNoMemory},
        {"info from a file", [&] { return info(smallFile.path(), 0); }, kResultOk},
        {"info from memory", [&] { return info(smallMemory.data(), inMemory); }, kResultOk},
        {"info, missing file", [&] { return info(missing.c_str(), 0); }, kResultNotQg3},
        {"info, held without sharing", [&] { return info(lockedFile.path(), 0); }, kResultNotQg3},
        {"supported, file", [&] { return dll.isSupported(smallFile.path(), 0); }, 1},
        {"supported, memory",
         [&] { return dll.isSupported(nullptr, reinterpret_cast<std::uintptr_t>(smallMemory.data())); }, 1},
        {"plug-in info", [&] {
             char text[64];
             return dll.getPluginInfo(2, text, sizeof text);
         }, 5},
    };
    auto round = [&] {
        for (const Call& call : calls) {
            int result = call.run();
            if (result != call.result) {
                ADD_FAILURE() << call.name << " gave " << result;
                return false;
            }
        }
        return true;
    };

    // The first rounds may grow the process as the system sets up what it
    // keeps for later calls (file-name caches, heap pages); after them the
    // process should stay as it is.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(round());
    }
    const Usage before = Measure();
    const int rounds = 1000;
    for (int i = 0; i < rounds; ++i) {
        ASSERT_TRUE(round());
    }
    const Usage after = Measure();

    std::printf("%d calls: handles %lu -> %lu, heap in use %lu -> %lu bytes, committed private "
                "memory %lu -> %lu KiB\n",
                rounds * static_cast<int>(calls.size()), before.handles, after.handles,
                static_cast<unsigned long>(before.heapBytes), static_cast<unsigned long>(after.heapBytes),
                static_cast<unsigned long>(before.committedBytes / 1024),
                static_cast<unsigned long>(after.committedBytes / 1024));
    ASSERT_GT(before.handles, 0u) << "no handle found";
    ASSERT_GT(before.heapBytes, 0u) << "the heap walk found nothing";
    ASSERT_GT(before.committedBytes, 0u) << "no committed memory found";
    // One handle lost on any one path would add `rounds` handles: none may
    // be added at all.
    EXPECT_LE(after.handles, before.handles);
    // The smallest block the module allocates is the 480-byte header: lost
    // on one path it would add 1000 × 480 = 480,000 bytes to the heap. Allow
    // 16 KiB for the heap's own bookkeeping, a thirtieth of that.
    EXPECT_LE(after.heapBytes, before.heapBytes + 16 * 1024);
    // A lost large pixel block (600 KB) would add 600 MB. Private memory
    // also moves with pages the heap and the system touch for their own
    // reasons, so 1 MiB is allowed here; the heap figure above catches the
    // small losses.
    EXPECT_LE(after.committedBytes, before.committedBytes + 1024 * 1024);
}

} // namespace
