// Every row of the kit's input table through the three picture exports, from
// a file and from memory: each gives its answers, a failure leaves the
// caller's record and handle locations as they were, and sizes no 32-bit
// block can hold are refused before anything is allocated.
#include "tests/kit/input_table.h"
#include "tests/kit/suite.h"

namespace {

class InputTableTest : public ExportsTest {
protected:
    void ExpectAnswers(const InputCase& row, const char* source, std::uint32_t length,
                       std::uint32_t flags)
    {
        bool inMemory = (flags & kSourceInMemory) != 0;
        // The two header exports read 16 bytes of memory with no length to go
        // by: the host only hands them that many.
        if (!inMemory || row.bytes.size() >= 16) {
            int supported = inMemory ? dll.isSupported(MissingPath().c_str(),
                                                       reinterpret_cast<std::uintptr_t>(source))
                                     : dll.isSupported(source, 0);
            EXPECT_EQ(supported, row.supported) << "IsSupported";

            EXPECT_EQ(PictureInfoOf(dll, source, length, flags, row.bytes), row.info)
                << "GetPictureInfo";
        }

        long allocated = AllocationCount();
        Bitmap bitmap;
        int result = DecodeInto(dll, source, length, flags, bitmap);
        // A 64-bit process may get a block no 32-bit one could, and then finds
        // the rows missing.
        bool roomyProcess = sizeof(void*) > 4 && row.tooLargeFor32BitProcess;
        if (!(roomyProcess && result == kResultReadError)) {
            EXPECT_EQ(result, row.picture) << "GetPicture";
        }
        if (row.refusedBeforeAllocating) {
            EXPECT_EQ(AllocationCount(), allocated) << "allocated for sizes refused anyway";
        }
        if (result == kResultOk) {
            EXPECT_EQ(AllocationCount() - allocated, 2) << "a header block and a pixel block";
            ExpectBitmapOf(row.bytes, bitmap);
        }
    }
};

TEST_F(InputTableTest, EveryRowGetsItsAnswersFromFileAndMemory)
{
    for (const InputCase& row : InputTable()) {
        SCOPED_TRACE(row.name);
        {
            SCOPED_TRACE("from a file");
            TempFile file(row.bytes);
            ExpectAnswers(row, file.path(), 0, 0);
        }
        {
            SCOPED_TRACE("from memory");
            GuardedBytes memory(row.bytes);
            ExpectAnswers(row, memory.data(), memory.size(), kSourceInMemory);
        }
    }
}

} // namespace
