// qg3 — QG3 pictures on the command line, decoded exactly as the NELVO
// module decodes them for a viewer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/qg3/commands.h"

namespace {

const char kUsage[] =
    "usage: qg3 info FILE...\n"
    "       qg3 decode FILE... [-o DIR] [--format png|bmp]\n"
    "       qg3 encode IMAGE OUT.qg3\n"
    "       qg3 --help\n";

const char kHelp[] =
    "\n"
    "Reads and writes QG3 pictures. What decode writes is what the NELVO\n"
    "plug-in shows in a viewer: the same header test, size limits and colours.\n"
    "\n"
    "commands:\n"
    "  info     one line a FILE: its width and height and whether its pixel data\n"
    "           is complete (or how many bytes are missing or extra), or why it\n"
    "           is not a QG3 picture\n"
    "  decode   writes each FILE as FILE's name with .png or .bmp, beside it or\n"
    "           in DIR: PNG is 8-bit RGB, each 5-bit channel widened so that 31\n"
    "           becomes 255; BMP is the 16-bit bitmap the plug-in hands a viewer\n"
    "  encode   writes the PNG or BMP picture IMAGE as a QG3 file, each channel\n"
    "           rounded to the nearest RGB565 value; transparency is dropped\n"
    "\n"
    "options:\n"
    "  -o, --output DIR   where decode writes (made if missing)\n"
    "  -f, --format FMT   png (the default) or bmp\n"
    "  -j, --jobs N       files converted at once (default: one per core)\n"
    "  -q, --quiet        no progress bar\n"
    "  -h, --help         this text\n"
    "\n"
    "Files are converted on all cores at once. On a terminal, 10 files or more,\n"
    "or 8 MiB of input, show a progress bar on stderr. Each output is written\n"
    "under a temporary name and renamed into place when it is complete, so an\n"
    "existing file is replaced whole or not at all.\n"
    "\n"
    "exit status:\n"
    "  0  every file was converted (info: every FILE is a complete QG3 picture)\n"
    "  1  some file failed; the others were still converted. decode and encode\n"
    "     name each failed file on stderr as \"qg3: FILE: REASON\"; info gives\n"
    "     the reason on FILE's own line\n"
    "  2  the command line is wrong; nothing was read or written\n"
    "\n"
    "reasons:\n"
    "  cannot open: ...                 the file is missing or not readable\n"
    "  cannot read: ...                 reading it failed\n"
    "  not a QG3 picture: ...           the header test failed, and why\n"
    "  pixel data ends early: N bytes missing\n"
    "  too large to decode: W x H ...   the plug-in refuses pixels over 4 GiB\n"
    "  too large for PNG: W x H, use --format bmp   (over 1 GiB of RGB)\n"
    "  too large for a BMP file: W x H  (a BMP file counts its bytes in 32 bits)\n"
    "  cannot write OUT: ...            the output file cannot be written;\n"
    "                                   an older OUT is left as it was\n"
    "  cannot create the folder: ...    (decode) DIR cannot be made\n"
    "  its output OUT is an earlier file's output too\n"
    "                                   (decode) two FILEs of the same name\n"
    "  not a PNG or BMP picture         (encode)\n"
    "  damaged picture: ...             (encode) the image library's reason\n"
    "  too large to encode: W x H       (encode) over the plug-in's limit or\n"
    "                                   2 GiB of RGB\n"
    "  not enough memory\n";

int UsageError(const std::string& problem)
{
    std::fprintf(stderr, "qg3: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// Parses `text` as a count of jobs, 1 to 256; 0 when it is not one.
unsigned ParseJobs(const std::string& text)
{
    char* end = nullptr;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    bool whole = !text.empty() && text[0] != '-' && end != nullptr && *end == '\0';
    return whole && n >= 1 && n <= 256 ? static_cast<unsigned>(n) : 0;
}

// Fills `options` from the command line, or returns what is wrong with it.
// Options may come before or after the command and its files; after "--"
// everything is a file.
std::string Parse(int argc, char** argv, Options* options, bool* help)
{
    bool outputGiven = false;
    bool formatGiven = false;
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // --name=value is the same as --name value.
        if (!onlyFiles && arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg.resize(arg.find('='));
            hasValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (!hasValue && i + 1 < argc) {
                value = argv[++i];
                hasValue = true;
            }
            return hasValue;
        };
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            if (options->command.empty()) {
                options->command = arg;
            } else {
                options->files.push_back(arg);
            }
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "-h" || arg == "--help") {
            *help = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options->quiet = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!takeValue() || value.empty()) {
                return arg + " needs a folder";
            }
            options->outputFolder = value;
            outputGiven = true;
        } else if (arg == "-f" || arg == "--format") {
            if (!takeValue() || (value != "png" && value != "bmp")) {
                return arg + " must be png or bmp";
            }
            options->format = value == "bmp" ? OutputFormat::Bmp : OutputFormat::Png;
            formatGiven = true;
        } else if (arg == "-j" || arg == "--jobs") {
            if (!takeValue() || (options->jobs = ParseJobs(value)) == 0) {
                return arg + " needs a number from 1 to 256";
            }
        } else {
            return "unknown option " + arg;
        }
        if (hasValue && !(arg == "-o" || arg == "--output" || arg == "-f" || arg == "--format" ||
                          arg == "-j" || arg == "--jobs")) {
            return arg + " takes no value";
        }
    }
    if (*help) {
        return {};
    }
    const std::string& command = options->command;
    if (command.empty()) {
        return "no command given";
    }
    if (command != "info" && command != "decode" && command != "encode") {
        return "unknown command " + command;
    }
    if ((outputGiven || formatGiven) && command != "decode") {
        return "-o and --format are for decode only";
    }
    if (command == "encode" && options->files.size() != 2) {
        return "encode needs IMAGE and OUT.qg3";
    }
    if (options->files.empty()) {
        return command + " needs at least one FILE";
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    bool help = false;
    std::string problem = Parse(argc, argv, &options, &help);
    if (help) {
        std::printf("%s%s", kUsage, kHelp);
        return kExitOk;
    }
    if (!problem.empty()) {
        return UsageError(problem);
    }
    if (options.command == "info") {
        return RunInfo(options);
    }
    if (options.command == "decode") {
        return RunDecode(options);
    }
    return RunEncode(options);
}
