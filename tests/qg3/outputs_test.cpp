// Where outputs go, and what is never replaced or left behind.
#include "tests/qg3/tool_runner.h"

#include <cerrno>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/kit/picture_maker.h"

#include "tests/kit/picture_files.h"

namespace fs = std::filesystem;

namespace {

TEST_F(Qg3Tool, NothingIsReplacedThatWasNotAskedFor)
{
    Write("pic.qg3", Qg3Picture(4, 3));
    Write("in.png", RgbPng(2, 2, Bytes(12, 200)));
    const Bytes kept = {'o', 'l', 'd'};
    Write("pic.png", kept);
    Write("in.qg3", kept);

    // The round trip that once overwrote the user's picture: encode, then
    // decode beside it.
    Outcome run = Qg3({"decode", At("pic.qg3")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("pic.qg3") + ": not replacing " + At("pic.png") +
                           ", which exists (--force replaces it)\n");
    run = Qg3({"encode", At("in.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Read("pic.png"), kept);
    EXPECT_EQ(Read("in.qg3"), kept);

    // An output that is an input, by any name (one with no extension, which
    // the command line cannot tell by).
    Write("picture", Qg3Picture(4, 3));
    run = Qg3({"decode", At("picture"), "-o", At("./picture"), "--force"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("picture") + ": its output " + At("./picture") + " is an input\n");
    EXPECT_EQ(Read("picture"), Qg3Picture(4, 3));

    // A folder is never written.
    fs::create_directory(At("folder.png"));
    Write("folder.qg3", Qg3Picture(1, 1));
    run = Qg3({"decode", "--force", At("folder.qg3")});
    EXPECT_EQ(run.err, "qg3: " + At("folder.qg3") + ": not writing " + At("folder.png") +
                           ": it is a folder\n");

    // --force replaces a file, but never a read-only one.
    run = Qg3({"decode", "--force", At("pic.qg3")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadRgb(At("pic.png")).width, 4);
    fs::permissions(At("in.qg3"), fs::perms::owner_read | fs::perms::group_read);
    run = Qg3({"encode", "--force", At("in.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("in.png") + ": not replacing " + At("in.qg3") +
                           ": it is read-only\n");
    fs::permissions(At("in.qg3"), fs::perms::owner_all);
    EXPECT_EQ(Read("in.qg3"), kept);

    // Two inputs of the same name would write the same output: the first wins.
    fs::create_directory(At("sub"));
    Write("sub/pic.qg3", Qg3Picture(2, 2));
    run = Qg3({"decode", "-o", At("out"), At("pic.qg3"), At("sub/pic.qg3")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("sub/pic.qg3") + ": its output " + At("out/pic.png") +
                           " is an earlier file's output too\n");
    EXPECT_EQ(LoadRgb(At("out/pic.png")).width, 4);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"folder.png", "folder.qg3", "in.png", "in.qg3",
                                                   "out", "pic.png", "pic.qg3", "picture", "sub"}));
}

TEST_F(Qg3Tool, OutputOptionNamesAFileForOneInputAndAFolderForMany)
{
    Write("a.qg3", Qg3Picture(3, 2, 1));
    Write("b.qg3", Qg3Picture(2, 3, 2));
    Outcome run = Qg3({"decode", At("a.qg3"), "-o", At("x.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(At("x.png"))) << "a file, not a folder";
    run = Qg3({"decode", At("a.qg3"), "-o", At("x.bmp")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("x.bmp").at(0), 'B') << "the format follows the name";

    run = Qg3({"decode", "-qj2", At("a.qg3"), At("b.qg3"), "-o", At("many")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadRgb(At("many/a.png")).width, 3);
    EXPECT_EQ(LoadRgb(At("many/b.png")).width, 2);
    // One input and an existing folder: into the folder.
    run = Qg3({"decode", "-j1", "--force", At("b.qg3"), "-o", At("many")});
    EXPECT_EQ(run.status, 0) << run.err;

    // Batch encode, and the older two-name form.
    run = Qg3({"encode", "-j", "2", At("many/a.png"), At("many/b.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("many/a.qg3"), Qg3Picture(3, 2, 1));
    EXPECT_EQ(Read("many/b.qg3"), Qg3Picture(2, 3, 2));
    run = Qg3({"encode", At("many/a.png"), At("again.qg3")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("again.qg3"), Qg3Picture(3, 2, 1));

    run = Qg3({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("qg3 ", 0), 0u) << run.out;
}

// What the system refuses is said in its words, never as a number.
TEST_F(Qg3Tool, WhatTheSystemRefusesIsSaidInWords)
{
    Write("pic.qg3", Qg3Picture(4, 3));
    const std::string out = At("no/such/folder.png");
    Outcome run = Qg3({"decode", At("pic.qg3"), "-o", out});
    EXPECT_EQ(run.status, 1);
#ifdef _WIN32
    const std::string noFolder = WindowsReason(ERROR_PATH_NOT_FOUND);
#else
    const std::string noFolder = Reason(ENOENT);
#endif
    EXPECT_EQ(run.err, "qg3: " + At("pic.qg3") + ": cannot write " + out + ": " + noFolder + "\n");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"pic.qg3"}));
}

#ifdef _WIN32

// A named pipe served by a thread of the test, which keeps what is written
// to it.
class PipeReader {
public:
    PipeReader()
        : name_("\\\\.\\pipe\\qg3-test-out-" + std::to_string(GetCurrentProcessId())),
          pipe_(CreateNamedPipeW(PathOf(name_).c_str(), PIPE_ACCESS_INBOUND,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr)),
          reader_([this] {
              if (ConnectNamedPipe(pipe_, nullptr) == 0 && GetLastError() != ERROR_PIPE_CONNECTED) {
                  return;
              }
              char block[1 << 16];
              DWORD got = 0;
              while (ReadFile(pipe_, block, sizeof block, &got, nullptr) != 0) {
                  bytes_.insert(bytes_.end(), block, block + got);
              }
          })
    {
    }
    ~PipeReader()
    {
        Finish();
        CloseHandle(pipe_);
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    const std::string& Name() const { return name_; }
    // What was written, once the writer has closed the pipe.
    const Bytes& Finish()
    {
        if (reader_.joinable()) {
            // Frees a reader still waiting for a writer: it reads nothing.
            HANDLE writer = CreateFileW(PathOf(name_).c_str(), GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
            if (writer != INVALID_HANDLE_VALUE) {
                CloseHandle(writer);
            }
            reader_.join();
        }
        return bytes_;
    }

private:
    std::string name_;
    HANDLE pipe_;
    Bytes bytes_;
    std::thread reader_;
};

// Standard input and output through pipes, where nothing can seek; a
// device and a named pipe are written through, never replaced. (A named
// pipe was opened to be looked at, which connected to it and took it from
// the one meant to read it.) Links and FIFOs: natively, below.
TEST_F(Qg3Tool, PipesAndDevicesAreWrittenThrough)
{
    Write("pic.qg3", Qg3Picture(5, 4));
    Outcome png = Piped({"decode", "-"}, Read("pic.qg3"));
    ASSERT_EQ(png.status, 0) << png.err;
    Outcome back = Piped({"encode", "-", "-o", "-"}, Bytes(png.out.begin(), png.out.end()));
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(Bytes(back.out.begin(), back.out.end()), Qg3Picture(5, 4));

    Outcome run = Qg3({"decode", At("pic.qg3"), "-o", "NUL"});
    EXPECT_EQ(run.status, 0) << run.err;
    PipeReader reader;
    run = Qg3({"decode", At("pic.qg3"), "-o", reader.Name()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(reader.Finish(), Bytes(png.out.begin(), png.out.end()));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"pic.qg3"}));
}

// A replacement that the system refuses (another program holds the file
// and will not let it go) keeps the older output whole, leaves no
// temporary, and says why in the system's words.
TEST_F(Qg3Tool, AReplacementTheSystemRefusesKeepsTheOlderOutput)
{
    Write("pic.qg3", Qg3Picture(300, 200));
    const Bytes kept = {'o', 'l', 'd'};
    Write("pic.png", kept);
    HANDLE held = CreateFileW(PathOf(At("pic.png")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Outcome run = Qg3({"decode", "--force", At("pic.qg3")});
    CloseHandle(held);
    EXPECT_EQ(run.status, 1);
    const std::string start = "qg3: " + At("pic.qg3") + ": cannot write " + At("pic.png") + ": ";
    EXPECT_TRUE(run.err == start + WindowsReason(ERROR_ACCESS_DENIED) + "\n" ||
                run.err == start + WindowsReason(ERROR_SHARING_VIOLATION) + "\n")
        << run.err;
    EXPECT_EQ(Read("pic.png"), kept);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"pic.png", "pic.qg3"}));
}

#else

TEST_F(Qg3Tool, PipesDevicesAndLinksAreWrittenThrough)
{
    Write("pic.qg3", Qg3Picture(5, 4));
    Write("in.png", RgbPng(2, 1, {10, 20, 30, 40, 50, 60}));
    const std::string qg3 = Quote(program);

    // Standard input and output, in a pipe where nothing can seek.
    Outcome run = Shell("cat " + Quote(At("pic.qg3")) + " | " + qg3 + " decode - | " + qg3 +
                        " encode - -o - | cat > " + Quote(At("piped.qg3")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("piped.qg3"), Qg3Picture(5, 4));
    run = Shell(qg3 + " encode " + Quote(At("in.png")) + " - | cat > " + Quote(At("dash.qg3")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("dash.qg3").size(), 16u + 4);

    // /dev/stdout (a link to a pipe here) stays what it is and gets the bytes.
    run = Shell(qg3 + " decode " + Quote(At("pic.qg3")) + " -o /dev/stdout | cat > " +
                Quote(At("devout.png")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadRgb(At("devout.png")).width, 5);
    run = Shell(qg3 + " decode " + Quote(At("pic.qg3")) + " -o /dev/null && test -c /dev/null");
    EXPECT_EQ(run.status, 0) << run.err;

    // A FIFO and a link to it: read by another process, never replaced.
    run = Shell("mkfifo " + Quote(At("fifo")) + " && ln -s fifo " + Quote(At("fifolink")) +
                " && (cat " + Quote(At("fifo")) + " > " + Quote(At("fromfifo.png")) + " &) && " +
                qg3 + " decode " + Quote(At("pic.qg3")) + " -o " + Quote(At("fifolink")) +
                " && sleep 0.2 && test -p " + Quote(At("fifo")) + " && test -L " +
                Quote(At("fifolink")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadRgb(At("fromfifo.png")).width, 5);

    // A link to a regular file: the file is replaced whole, the link stays.
    Write("target.png", {'o', 'l', 'd'});
    fs::create_symlink("target.png", At("link.png"));
    run = Qg3({"decode", "--force", At("pic.qg3"), "-o", At("link.png")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(At("link.png")));
    EXPECT_EQ(LoadRgb(At("target.png")).width, 5);

    // Refused on a terminal: a picture there is only noise.
    run = Shell("script -qec " + Quote(qg3 + " decode " + Quote(At("pic.qg3")) + " -o -") +
                " /dev/null");
    EXPECT_NE(run.out.find("not writing a picture to a terminal"), std::string::npos) << run.out;
}

TEST_F(Qg3Tool, NamesNearTheSystemsLimitsWork)
{
    // Names of 255 characters (NAME_MAX) in a folder deep enough that the
    // whole path comes within 251 characters of PATH_MAX (4096).
    std::string deep = fs::absolute(dir).string();
    while (deep.size() + 251 + 256 <= 4095) {
        deep += "/" + std::string(250, 'd');
    }
    ASSERT_TRUE(fs::create_directories(deep));
    std::string stem = deep + "/" + std::string(251, 'n');
    ASSERT_GT(stem.size() + 4, 4095u - 251);
    Bytes picture = Qg3Picture(3, 3);
    std::ofstream(stem + ".qg3", std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    Outcome run = Qg3({"decode", stem + ".qg3"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = Qg3({"decode", "--force", stem + ".qg3"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = Qg3({"encode", "--force", stem + ".png"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string back = Slurp(stem + ".qg3");
    EXPECT_EQ(Bytes(back.begin(), back.end()), picture);
    EXPECT_EQ(fs::directory_iterator(deep)->path().filename().string().size(), 255u);
}

// A disk that fills up while the output is written (a file size limit, with
// the signal it raises ignored) must leave the older output whole.
TEST_F(Qg3Tool, WriteFailureMidwayKeepsTheOlderOutput)
{
    Write("pic.qg3", Qg3Picture(300, 200));
    const Bytes kept = {'o', 'l', 'd'};
    for (const char* format : {"png", "bmp"}) {
        SCOPED_TRACE(format);
        std::string output = std::string("pic.") + format;
        Write(output, kept);
        Outcome run = Qg3({"decode", "--force", "-f", format, At("pic.qg3")},
                          "trap '' XFSZ; ulimit -f 8; ");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "qg3: " + At("pic.qg3") + ": cannot write " + At(output) + ": " +
                               Reason(EFBIG) + "\n");
        EXPECT_EQ(Read(output), kept);
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"pic.bmp", "pic.png", "pic.qg3"}));
}

// A batch stopped by a signal removes the temporary it was writing.
TEST_F(Qg3Tool, InterruptLeavesNoTemporaryBehind)
{
    // Large enough that its output takes a while to write, all the while
    // under its temporary name.
    ASSERT_TRUE(WriteGradientQg3(At("big.qg3").c_str(), 8192, 8192));
    const Bytes kept = {'o', 'l', 'd'};
    Write("big.bmp", kept);
    Outcome run = Shell(CommandLine({"decode", "--force", "-f", "bmp", At("big.qg3")}) +
                        " & pid=$!; for i in $(seq 1000); do ls -a " + Quote(dir) +
                        " | grep -q qg3- && break; sleep 0.01; done; kill -TERM $pid; wait $pid");
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(Read("big.bmp"), kept);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"big.bmp", "big.qg3"}));
}

#endif

} // namespace
