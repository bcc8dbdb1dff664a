// Every open, read, allocation and lock the exports make, made to fail one at
// a time through the stand-in's hooks: each gives its result, leaves the
// caller's locations alone, and leaves no handle or block behind. Also what
// only the stand-in sees: how files are opened, and a file that changes
// between two opens.
#include "platform/standin/faults.h"
#include "tests/kit/suite.h"

#include <cstring>
#include <functional>
#include <vector>

namespace {

class FailurePoints : public ExportsTest {
protected:
    void TearDown() override
    {
        StandInResetFaults();
        ExportsTest::TearDown();
    }

    // Fails call 1, 2, ... of `service` in turn until a run no longer
    // reaches the armed call. `expected(n)` is the result when call n fails.
    // Returns how many failure points there were.
    static long DriveEach(Service service, std::uint32_t shortBy, const std::function<int()>& call,
                          const std::function<int(long)>& expected)
    {
        long n = 1;
        for (;; ++n) {
            StandInFailNth(service, n, shortBy);
            int result = call();
            bool reached = StandInCalls(service) >= n;
            StandInResetFaults();
            if (!reached) {
                EXPECT_EQ(result, expected(0)) << "no failure: the call should succeed";
                break;
            }
            EXPECT_EQ(result, expected(n)) << "call " << n << " failed";
            EXPECT_EQ(StandInOpenFiles(), 0) << "call " << n;
            EXPECT_EQ(StandInLiveBlocks(), 0) << "call " << n;
        }
        return n - 1;
    }

    int Decode(const char* source, std::uint32_t length, std::uint32_t flags)
    {
        return DecodeAndFree(dll, source, length, flags);
    }
};

const std::uint32_t kHeight = 3;

TEST_F(FailurePoints, GetPictureFromAFile)
{
    TempFile file(Qg3Picture(5, kHeight));
    auto decode = [&] { return Decode(file.path(), 0, 0); };
    // The header test opens and reads first; failing there, the file is not
    // a picture. The decode's own open and reads then fail as read errors.
    auto openOrRead = [](long n) { return n == 0 ? kResultOk : n == 1 ? kResultNotQg3 : kResultReadError; };
    auto memory = [](long n) { return n == 0 ? kResultOk : kResultNoMemory; };
    EXPECT_EQ(DriveEach(Service::Open, 0, decode, openOrRead), 2);
    EXPECT_EQ(DriveEach(Service::Read, 0, decode, openOrRead), 2 + kHeight);
    EXPECT_EQ(DriveEach(Service::Read, 1, decode, openOrRead), 2 + kHeight);
    EXPECT_EQ(DriveEach(Service::Alloc, 0, decode, memory), 2);
    EXPECT_EQ(DriveEach(Service::Lock, 0, decode, memory), 2);
}

TEST_F(FailurePoints, GetPictureFromMemory)
{
    Bytes qg3 = Qg3Picture(5, kHeight);
    auto decode = [&] {
        return Decode(reinterpret_cast<const char*>(qg3.data()), static_cast<std::uint32_t>(qg3.size()), 1);
    };
    auto memory = [](long n) { return n == 0 ? kResultOk : kResultNoMemory; };
    auto none = [](long) { return kResultOk; };
    EXPECT_EQ(DriveEach(Service::Alloc, 0, decode, memory), 2);
    EXPECT_EQ(DriveEach(Service::Lock, 0, decode, memory), 2);
    EXPECT_EQ(DriveEach(Service::Open, 0, decode, none), 0) << "memory input opens no file";
    EXPECT_EQ(DriveEach(Service::Read, 0, decode, none), 0);
}

TEST_F(FailurePoints, PictureInfoAndIsSupported)
{
    TempFile file(Qg3Picture(2, 2));
    auto info = [&] {
        PictureInfo record{};
        return dll.getPictureInfo(file.path(), 0, 0, &record);
    };
    auto infoResult = [](long n) { return n == 0 ? kResultOk : n == 1 ? kResultNotQg3 : kResultReadError; };
    EXPECT_EQ(DriveEach(Service::Open, 0, info, infoResult), 2);
    EXPECT_EQ(DriveEach(Service::Read, 0, info, infoResult), 2);
    EXPECT_EQ(DriveEach(Service::Read, 15, info, infoResult), 2);

    auto supported = [&] { return dll.isSupported(file.path(), 0); };
    auto supportedResult = [](long n) { return n == 0 ? 1 : 0; };
    EXPECT_EQ(DriveEach(Service::Open, 0, supported, supportedResult), 1);
    EXPECT_EQ(DriveEach(Service::Read, 1, supported, supportedResult), 1);
}

} // namespace

namespace {

TEST_F(FailurePoints, FileChangedBetweenTheTwoOpensIsRefusedBeforeAllocating)
{
    TempFile picture(Qg3Picture(4, 4));
    Bytes changedHeader = Qg3Header(4, 4);
    Put32(changedHeader, 8, 0); // now 0 pixels wide: a 0-byte block, were it trusted
    Bytes notQg3(Bytes(100, 'x'));
    for (const Bytes* changed : {&changedHeader, &notQg3}) {
        TempFile now(*changed);
        StandInResetFaults();
        StandInRedirectNthOpen(2, now.path());
        EXPECT_EQ(Decode(picture.path(), 0, 0), kResultNotQg3);
        EXPECT_EQ(StandInCalls(Service::Alloc), 0) << "allocated for a header that no longer passes";
        StandInResetFaults();
    }
}

} // namespace

namespace {

TEST_F(FailurePoints, EveryOpenAsksForSharedSequentialReadingOfAnExistingFile)
{
    TempFile file(Qg3Picture(3, 2));
    StandInResetFaults();
    PictureInfo info{};
    ASSERT_EQ(dll.isSupported(file.path(), 0), 1);
    ASSERT_EQ(dll.getPictureInfo(file.path(), 0, 0, &info), kResultOk);
    ASSERT_EQ(Decode(file.path(), 0, 0), kResultOk);
    std::vector<OpenCall> opens = StandInOpens();
    ASSERT_EQ(opens.size(), 5u) << "one open for the header test, two each for the others";
    for (const OpenCall& open : opens) {
        EXPECT_EQ(open.access, 0x80000000u) << "reading only";
        EXPECT_EQ(open.share, 0x1u) << "others may read too, but not write or delete";
        EXPECT_FALSE(open.security);
        EXPECT_EQ(open.disposition, 3u) << "an existing file only";
        EXPECT_EQ(open.flags, 0x08000000u) << "the sequential-scan hint alone";
        EXPECT_FALSE(open.templateFile);
    }
}

TEST_F(FailurePoints, PictureInfoReportsWhatTheSecondReadFinds)
{
    // GetPictureInfo tests the header on its first read and takes the sizes
    // from its second: a file changed between the two reports its new sizes,
    // and one cut below a header in between cannot be read.
    TempFile picture(Qg3Picture(4, 4));
    TempFile wider(Qg3Picture(9, 4));
    TempFile cut(Bytes(10, 'Q'));
    PictureInfo info;
    std::memset(&info, 0xA5, sizeof info);
    const PictureInfo before = info;

    StandInRedirectNthOpen(2, cut.path());
    EXPECT_EQ(dll.getPictureInfo(picture.path(), 0, 0, &info), kResultReadError);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "record written on failure";

    StandInRedirectNthOpen(2, wider.path());
    ASSERT_EQ(dll.getPictureInfo(picture.path(), 0, 0, &info), kResultOk);
    EXPECT_EQ(info.width, 9);
    EXPECT_EQ(info.height, 4);
    StandInResetFaults();
}

} // namespace
