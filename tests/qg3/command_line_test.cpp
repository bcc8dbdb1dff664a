// The command line: its mistakes, names in its messages, and the progress
// bar on a terminal.
#include "tests/qg3/tool_runner.h"

#include <cerrno>
#include <iterator>

#include "tests/kit/picture_maker.h"
#include "tests/kit/picture_files.h"

namespace fs = std::filesystem;

namespace {

// Each mistake is refused with a reason and status 2, and nothing read or
// written; where a mistake has one obvious meaning, that is what is done.
TEST_F(Qg3Tool, CommandLineMistakesAreRefusedOrTakenAtTheirObviousMeaning)
{
    Write("a.qg3", Qg3Picture(2, 2));
    Write("b.qg3", Qg3Picture(3, 2));
    const std::string a = At("a.qg3");
    const struct {
        std::vector<std::string> args;
        std::string problem; // empty: it works, and makes `made`
        std::string made;
    } mistakes[] = {
        {{}, "no command given", ""},
        {{"show", a}, "unknown command show", ""},
        {{"decode"}, "decode needs at least one FILE", ""},
        {{"encode", "-q"}, "encode needs at least one IMAGE", ""},
        {{"decode", "--format", "gif", a}, "--format must be png or bmp", ""},
        {{"decode", a, "-o"}, "-o needs a value", ""},
        {{"decode", "--jobs=0", a}, "--jobs needs a number from 1 to 256", ""},
        {{"decode", "-qj", "x", a}, "--jobs needs a number from 1 to 256", ""},
        {{"decode", "--max-pixels", "-5", a},
         "--max-pixels needs a number from 1 to 4294967296", ""},
        {{"info", "-o", At("out"), a}, "info writes no files: -o is for decode and encode", ""},
        {{"encode", "--viewer", a}, "--format, --viewer and --fast are for decode", ""},
        {{"decode", "--as-stored", a}, "--as-stored is for encode", ""},
        {{"decode", "-o", "-", a, At("b.qg3")}, "-o - takes one input", ""},
        {{"decode", "--fast=1", a}, "--fast takes no value", ""},
        {{"decode", "--quick", a}, "unknown option --quick", ""},
        {{"decode", "-qz", a}, "unknown option -z", ""},
        // Outputs named for another format than the one written, a
        // picture's name for the folder of many, options BMP has no use for.
        {{"decode", a, "-o", At("o.jpg")},
         "-o " + At("o.jpg") + ": decode writes PNG or BMP, not JPEG", ""},
        {{"encode", a, "-o", At("c.bmp")},
         "-o " + At("c.bmp") + ": encode writes QG3, not BMP", ""},
        {{"encode", a, At("b.qg3"), "-o", At("all.qg3")},
         "-o " + At("all.qg3") + " names a QG3 file, but 2 inputs need a folder", ""},
        {{"decode", "-f", "png", a, "-o", At("x.bmp")},
         "-o " + At("x.bmp") + " names a BMP file, but --format is png", ""},
        {{"decode", "--fast", "-f", "bmp", a}, "--viewer and --fast are for PNG, not BMP", ""},
        {{"decode", "--viewer", a, "-o", At("v.bmp")},
         "--viewer and --fast are for PNG, not BMP", ""},
        // A folder to be made, and the output named without -o.
        {{"decode", a, "-o", At("new/")}, "", "new/a.png"},
        {{"decode", a, At("new.png")}, "", "new.png"},
        {{"decode", a, At("new.bmp")}, "", "new.bmp"},
    };
    std::vector<std::string> made = {"a.qg3", "b.qg3"};
    for (const auto& m : mistakes) {
        Outcome run = Qg3(m.args);
        if (m.problem.empty()) {
            EXPECT_EQ(run.status, 0) << m.made << ": " << run.err;
            const bool bmp = m.made.size() > 4 && m.made.compare(m.made.size() - 4, 4, ".bmp") == 0;
            const Bytes start = bmp ? Bytes{'B', 'M'} : Bytes{0x89, 'P'};
            Bytes out = Read(m.made);
            out.resize(std::min<std::size_t>(2, out.size()));
            EXPECT_EQ(out, start) << m.made;
            made.push_back(m.made.substr(0, m.made.find('/')));
            continue;
        }
        EXPECT_EQ(run.status, 2) << m.problem;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "qg3: " + m.problem);
        EXPECT_NE(run.err.find("Usage: qg3 info FILE..."), std::string::npos);
    }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(Listing(), made) << "nothing else is written";

    Outcome run = Qg3({"decode", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("exit status:"), std::string::npos);
    EXPECT_EQ(run.err, "");
}

// Names in any script work in every command, and are printed as they are,
// in UTF-8, to a file or a pipe. (qg3.exe took its names in the ANSI code
// page: "cannot open: Invalid argument" for any other letter.)
TEST_F(Qg3Tool, NamesInAnyScriptWorkInEveryCommand)
{
    // Latin-1, Greek, Chinese, and a letter beyond 16 bits (two UTF-16 units).
    const std::string stems[] = {u8"caf\u00e9", u8"\u0395\u03bb\u03bb\u03ac\u03b4\u03b1",
                                 u8"\u5199\u771f", u8"\U0001F304 dawn"};
    const std::string folder = At(u8"\u51fa\u529b"); // "output"
    std::vector<std::string> info = {"info"};
    std::vector<std::string> decode = {"decode", "-o", folder};
    std::vector<std::string> encode = {"encode", "-o", folder + "/"};
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < std::size(stems); ++i) {
        Write(stems[i] + ".qg3", Qg3Picture(2, 3, static_cast<std::uint32_t>(i)));
        info.push_back(At(stems[i] + ".qg3"));
        decode.push_back(At(stems[i] + ".qg3"));
        encode.push_back(folder + "/" + stems[i] + ".png");
        lines.push_back(At(stems[i] + ".qg3") + ": 2 x 3, complete");
    }
    const std::string missing = At(u8"\u00f1o.qg3");
    info.push_back(missing);
    lines.push_back(missing + ": cannot open: " + NoSuchFileReason());
    Outcome run = Qg3(info);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out), lines);

    run = Qg3(decode);
    ASSERT_EQ(run.status, 0) << run.err;
    run = Qg3(encode);
    ASSERT_EQ(run.status, 0) << run.err;
    for (std::size_t i = 0; i < std::size(stems); ++i) {
        EXPECT_EQ(Read(u8"\u51fa\u529b/" + stems[i] + ".qg3"), Read(stems[i] + ".qg3")) << stems[i];
    }
    // A name that says the format, and one that is refused, in a message.
    run = Qg3({"decode", At(stems[1] + ".qg3"), "-o", At(stems[2] + ".bmp")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read(stems[2] + ".bmp").at(0), 'B');
    run = Qg3({"decode", At(stems[1] + ".qg3"), "-o", At(stems[2] + ".bmp")});
    EXPECT_EQ(run.err, "qg3: " + At(stems[1] + ".qg3") + ": not replacing " +
                           At(stems[2] + ".bmp") + ", which exists (--force replaces it)\n");
}

#ifndef _WIN32

// A name is printed on one line whatever it holds: control characters as
// escapes. (A newline in a name split its message in two.)
TEST_F(Qg3Tool, NamesArePrintedOnOneLineWhateverTheyHold)
{
    Write("two\nlines.qg3", Qg3Picture(2, 2));
    Outcome run = Qg3({"info", At("two\nlines.qg3"), At("bell\a.qg3")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out),
              (std::vector<std::string>{At("two\\nlines.qg3") + ": 2 x 2, complete",
                                        At("bell\\x07.qg3") + ": cannot open: " + NoSuchFileReason()}));
    run = Qg3({"decode", At("bell\a.qg3"), "-o", At("out\t.png")});
    EXPECT_EQ(run.err, "qg3: " + At("bell\\x07.qg3") + ": cannot open: " + NoSuchFileReason() + "\n");
    run = Qg3({"decode", At("two\nlines.qg3"), "-o", At("out\r.jpg")});
    EXPECT_EQ(Lines(run.err).front(),
              "qg3: -o " + At("out\\r.jpg") + ": decode writes PNG or BMP, not JPEG");
}


// The bar needs a terminal: `script` gives qg3 one, of a given width.
TEST_F(Qg3Tool, ProgressBarReachesTheEndWithinTheTerminalsWidth)
{
    std::vector<std::string> args = {"decode", "-o", At("out")};
    for (int i = 0; i < 10; ++i) {
        std::string name = "p" + std::to_string(i) + ".qg3";
        Write(name, Qg3Picture(20, 20, static_cast<std::uint32_t>(i)));
        args.push_back(At(name));
    }
    auto onTerminal = [](const std::string& line, int columns) {
        return "script -qec " + Quote("stty cols " + std::to_string(columns) + "; " + line) +
               " /dev/null";
    };
    for (int columns : {80, 30, 12}) {
        SCOPED_TRACE(columns);
        fs::remove_all(At("out"));
        Outcome run = Shell(onTerminal(CommandLine(args), columns));
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(columns > 20 ? "100%  10/10 files" : "100%"), std::string::npos)
            << run.out;
        // Each redraw starts at the line's start and stays within it.
        std::string drawn = run.out.substr(0, run.out.rfind('\r'));
        for (std::size_t start = 0, end; start < drawn.size(); start = end + 1) {
            end = drawn.find('\r', start);
            end = end == std::string::npos ? drawn.size() : end;
            EXPECT_LT(end - start, static_cast<std::size_t>(columns)) << drawn.substr(start, end - start);
        }
        EXPECT_EQ(drawn.find('\n'), std::string::npos) << "no line scrolled";
    }

    fs::remove_all(At("out"));
    Outcome run = Shell(onTerminal(CommandLine(args) + " --quiet", 80));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find('%'), std::string::npos) << run.out;

    // One big file, a grainy 4000 x 3000 picture (27 MB of PNG): the bar
    // moves while it is decoded, and while it is read back (where it stayed
    // at 0% until the end), and reaches the end.
    Write("big.qg3", Qg3Picture(4000, 3000, 7));
    for (const auto& command : {std::vector<std::string>{"decode", "--fast", At("big.qg3")},
                                std::vector<std::string>{"encode", "--force", At("big.png")}}) {
        SCOPED_TRACE(command[0]);
        run = Shell(onTerminal(CommandLine(command), 80));
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("100%  1/1 file"), std::string::npos) << run.out;
        bool between = false;
        for (int percent = 1; percent < 100; ++percent) {
            std::string shown = "] " + std::to_string(percent) + "%";
            between = between || run.out.find(shown) != std::string::npos;
        }
        EXPECT_TRUE(between) << "no step between 0% and 100%: " << run.out;
    }
}

#endif

} // namespace
