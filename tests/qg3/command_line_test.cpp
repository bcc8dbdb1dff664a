// The command line: its mistakes, and the progress bar on a terminal.
#include "tests/qg3/tool_runner.h"

#include "tests/kit/picture_maker.h"

#include "tests/qg3/picture_files.h"

namespace fs = std::filesystem;

namespace {

TEST_F(Qg3Tool, CommandLineMistakesGiveUsageAndStatus2)
{
    Write("a.qg3", Qg3Picture(2, 2));
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } mistakes[] = {
        {{}, "no command given"},
        {{"show", At("a.qg3")}, "unknown command show"},
        {{"decode"}, "decode needs at least one FILE"},
        {{"encode", "-q"}, "encode needs at least one IMAGE"},
        {{"decode", "--format", "gif", At("a.qg3")}, "--format must be png or bmp"},
        {{"decode", At("a.qg3"), "-o"}, "-o needs a value"},
        {{"decode", "--jobs=0", At("a.qg3")}, "--jobs needs a number from 1 to 256"},
        {{"decode", "-qj", "x", At("a.qg3")}, "--jobs needs a number from 1 to 256"},
        {{"decode", "--max-pixels", "-5", At("a.qg3")}, "--max-pixels needs a number from 1 to 4294967296"},
        {{"info", "-o", At("out"), At("a.qg3")}, "info writes no files: -o is for decode and encode"},
        {{"encode", "--viewer", At("a.qg3")}, "--format, --viewer and --fast are for decode"},
        {{"decode", "-o", "-", At("a.qg3"), At("a.qg3")}, "-o - takes one input"},
        {{"decode", "--fast=1", At("a.qg3")}, "--fast takes no value"},
        {{"decode", "--quick", At("a.qg3")}, "unknown option --quick"},
        {{"decode", "-qz", At("a.qg3")}, "unknown option -z"},
    };
    for (const auto& m : mistakes) {
        Outcome run = Qg3(m.args);
        EXPECT_EQ(run.status, 2) << m.problem;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "qg3: " + m.problem);
        EXPECT_NE(run.err.find("usage: qg3 info FILE..."), std::string::npos);
    }
    EXPECT_EQ(Listing(), std::vector<std::string>{"a.qg3"}) << "nothing is written";

    Outcome run = Qg3({"decode", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("exit status:"), std::string::npos);
    EXPECT_EQ(run.err, "");
}

#ifndef _WIN32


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

    // One big file: the bar follows its work to the end.
    ASSERT_TRUE(WriteGradientQg3(At("big.qg3").c_str(), 2048, 2048));
    run = Shell(onTerminal(CommandLine({"decode", "--fast", At("big.qg3")}), 80));
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("100%  1/1 file"), std::string::npos) << run.out;
}

#endif

} // namespace
