// qg3 — QG3 pictures on the command line: decode writes a file's pixels as
// a PNG that keeps all 16 bits of each, or as a 16-bit BMP (the bitmap the
// NELVO module hands a viewer); encode rounds PNG, JPEG and BMP pictures to
// RGB565. What the command line says is read here; the work is
// commands.cpp's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "nelvo/version.h"
#include "tools/qg3/commands.h"
#include "tools/qg3/files.h"
#include "tools/qg3/outputs.h"

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#include <windows.h>

// cmd.exe leaves wildcards to the program, and Windows console programs
// expand them: the C runtime does it for wmain's arguments when this is
// set. A pattern that matches nothing stays as it was typed.
extern "C" {
int _dowildcard = -1;
}
#endif

namespace {

enum class Command { Info, Decode, Encode };

// Everything the command line says. Options may come before the command,
// so they are gathered first, and each command's settings are taken from
// here once the command line has been checked whole.
struct Asked {
    std::string word; // the command as typed
    Command command = Command::Info;
    Batch batch;
    std::optional<OutputFormat> format;
    PngSettings png;
    bool asStored = false;
    std::uint64_t maxPixels = kDefaultMaxPixels;
};

// In the form help2man makes the manual page's synopsis from.
const char kUsage[] =
    "Usage: qg3 info FILE...\n"
    "  or:  qg3 decode FILE... [-o OUT] [-f png|bmp] [--viewer] [--fast]\n"
    "  or:  qg3 encode IMAGE... [-o OUT] [--as-stored]\n"
    "  or:  qg3 --help | --version\n";

// qg3.exe runs where NELVO.SPI does, and its BMP is the bitmap the plug-in
// hands a viewer; elsewhere there is no such viewer, and it is a 16-bit BMP.
#ifdef _WIN32
#define QG3_BMP_IS "the very bitmap the NELVO plug-in hands a viewer"
#define QG3_BMP_COLOURS "the RGB555 colours a viewer shows"
#else
#define QG3_BMP_IS "a 16-bit RGB555 bitmap"
#define QG3_BMP_COLOURS "the BMP's RGB555 colours"
#endif

const char kHelp[] =
    "\n"
    "Reads and writes QG3 pictures. What decode writes is what the file holds,\n"
    "and its BMP is " QG3_BMP_IS ".\n"
    "\n"
    "commands:\n"
    "  info     one line a FILE: its width and height and whether its pixel data\n"
    "           is complete (or how many bytes are missing or extra), or why it\n"
    "           is not a QG3 picture\n"
    "  decode   writes each QG3 FILE as PNG (8-bit RGB holding all 16 bits of\n"
    "           every pixel, so that encode gives the file back) or as BMP\n"
    "  encode   writes each PNG, JPEG or BMP IMAGE as QG3, each channel rounded\n"
    "           to the nearest RGB565 value; transparency is dropped, and a\n"
    "           photo is turned upright as its EXIF orientation says\n"
    "\n"
    "A FILE or IMAGE of - is standard input; after --, every argument is a\n"
    "file, even one that starts with -. Outputs go beside their inputs under\n"
    "the same name with .png, .bmp or .qg3, or where -o says; the older forms\n"
    "encode IMAGE OUT.qg3 and decode FILE OUT.png (or OUT.bmp) name the output\n"
    "last.\n"
    "\n"
    "options:\n"
    "  -o, --output OUT    one input: the output file (- for standard output), or\n"
    "                      a folder to write into (made if missing when OUT\n"
    "                      ends with /); several: a folder (made if missing)\n"
    "  -f, --format FMT    decode: png or bmp; by default bmp when -o names a\n"
    "                      .bmp file, png otherwise\n"
    "      --viewer        decode: PNG with " QG3_BMP_COLOURS "\n"
    "                      (the lowest green bit dropped)\n"
    "      --fast          decode: compress PNG quickly, into a larger file\n"
    "      --as-stored     encode: keep the rows as stored, whatever the EXIF\n"
    "                      orientation says\n"
    "      --force         replace outputs that exist (never read-only ones)\n"
    "      --max-pixels N  read pictures of up to N pixels (default 178956970,\n"
    "                      about 13400 x 13400; qg3.exe, a 32-bit program,\n"
    "                      holds no more than 536870912 whatever N is)\n"
    "  -j, --jobs N        files converted at once (default: one per core)\n"
    "  -q, --quiet         no progress bar\n"
    "  -h, --help          this text\n"
    "  -V, --version       qg3's version\n"
    "Short options combine: -qj2 is -q -j 2.\n"
    "\n"
    "Nothing is written for a file that cannot be read whole. An existing output\n"
    "is left alone unless --force is given, and is then replaced whole or not at\n"
    "all: the new file is written under a temporary name and renamed over it.\n"
    "Pipes and devices (- among them) are written straight through. On a\n"
    "terminal, 10 files or more, or 8 MiB of input, show a progress bar on\n"
    "stderr. Jobs running at once hold at most about 1 GiB of pictures between\n"
    "them; a larger picture runs alone.\n"
    "\n"
    "exit status:\n"
    "  0  every file was converted (info: every FILE is a complete QG3 picture)\n"
    "  1  some file failed; the others were still converted. decode and encode\n"
    "     name each failed file on stderr as \"qg3: FILE: REASON\"; info gives\n"
    "     the reason on FILE's own line\n"
    "  2  the command line is wrong; nothing was read or written\n";

int UsageError(const std::string& problem)
{
    Print(stderr, "qg3: " + Printable(problem) + "\n" + kUsage);
    return kExitUsage;
}

// A whole decimal number from `low` to `high`; 0 when `text` is not one.
std::uint64_t ParseCount(const std::string& text, std::uint64_t low, std::uint64_t high)
{
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    std::uint64_t n = std::strtoull(text.c_str(), nullptr, 10);
    return n >= low && n <= high ? n : 0;
}

enum class Wanted { Run, Help, Version };

// Fills `asked` from one option and, if it takes one, its value. Returns
// what is wrong with them, or an empty string.
std::string TakeOption(const std::string& name, const std::string* value, Asked* asked,
                       Wanted* wanted)
{
    if (name == "o" || name == "output") {
        if (value->empty()) {
            return "-o needs a file or folder";
        }
        asked->batch.output = *value;
    } else if (name == "f" || name == "format") {
        if (*value != "png" && *value != "bmp") {
            return "--format must be png or bmp";
        }
        asked->format = *value == "bmp" ? OutputFormat::Bmp : OutputFormat::Png;
    } else if (name == "j" || name == "jobs") {
        asked->batch.jobs = static_cast<unsigned>(ParseCount(*value, 1, 256));
        if (asked->batch.jobs == 0) {
            return "--jobs needs a number from 1 to 256";
        }
    } else if (name == "max-pixels") {
        asked->maxPixels = ParseCount(*value, 1, std::uint64_t{1} << 32);
        if (asked->maxPixels == 0) {
            return "--max-pixels needs a number from 1 to 4294967296";
        }
    } else if (name == "q" || name == "quiet") {
        asked->batch.quiet = true;
    } else if (name == "force") {
        asked->batch.force = true;
    } else if (name == "viewer") {
        asked->png.colours = PngColours::Viewer;
    } else if (name == "fast") {
        asked->png.fast = true;
    } else if (name == "as-stored") {
        asked->asStored = true;
    } else if (name == "h" || name == "help") {
        *wanted = Wanted::Help;
    } else if (name == "V" || name == "version") {
        *wanted = Wanted::Version;
    } else {
        return "unknown option " + std::string(name.size() == 1 ? "-" : "--") + name;
    }
    return {};
}

bool TakesValue(const std::string& name)
{
    return name == "o" || name == "output" || name == "f" || name == "format" || name == "j" ||
           name == "jobs" || name == "max-pixels";
}

// The arguments still to be read.
struct Arguments {
    const std::vector<std::string>& all;
    std::size_t next;

    bool Left() const { return next < all.size(); }
    std::string Take() { return all[next++]; }
};

// --name, --name=value or --name value.
std::string TakeLong(const std::string& arg, Arguments& args, Asked* asked, Wanted* wanted)
{
    std::size_t equals = arg.find('=');
    std::string name =
        arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    std::string value;
    if (equals != std::string::npos) {
        if (!TakesValue(name)) {
            return "--" + name + " takes no value";
        }
        value = arg.substr(equals + 1);
    } else if (TakesValue(name)) {
        if (!args.Left()) {
            return "--" + name + " needs a value";
        }
        value = args.Take();
    }
    return TakeOption(name, &value, asked, wanted);
}

// -abc is -a -b -c; a letter that takes a value takes the rest, or the next
// argument: -j2 and -j 2 alike.
std::string TakeShort(const std::string& arg, Arguments& args, Asked* asked, Wanted* wanted)
{
    std::string problem;
    for (std::size_t k = 1; k < arg.size() && problem.empty(); ++k) {
        std::string name(1, arg[k]);
        std::string value;
        if (TakesValue(name)) {
            if (k + 1 < arg.size()) {
                value = arg.substr(k + 1);
            } else if (args.Left()) {
                value = args.Take();
            } else {
                return "-" + name + " needs a value";
            }
            k = arg.size();
        }
        problem = TakeOption(name, &value, asked, wanted);
    }
    return problem;
}

// The older forms, "encode IMAGE OUT.qg3" (or - for standard output) and
// "decode FILE OUT.png" (or OUT.bmp): two names, no -o, and a second that
// names an output.
void TakeOlderForm(Asked* asked)
{
    Batch& batch = asked->batch;
    if (batch.files.size() != 2 || !batch.output.empty()) {
        return;
    }
    const std::string& second = batch.files[1];
    bool output = asked->command == Command::Encode
                      ? second == "-" || EndsWith(second, ".qg3")
                      : asked->command == Command::Decode &&
                            (EndsWith(second, ".png") || EndsWith(second, ".bmp"));
    if (output) {
        batch.output = second;
        batch.files.pop_back();
    }
}

// The format a file name's extension names, or an empty string.
std::string FormatNamed(const std::string& name)
{
    static const char* const kNames[][2] = {
        {".png", "PNG"},  {".bmp", "BMP"},   {".qg3", "QG3"},  {".jpg", "JPEG"}, {".jpeg", "JPEG"},
        {".gif", "GIF"},  {".tif", "TIFF"},  {".tiff", "TIFF"}, {".webp", "WebP"},
    };
    for (const auto& n : kNames) {
        if (EndsWith(name, n[0])) {
            return n[1];
        }
    }
    return {};
}

// Settles decode's format, and what is wrong with -o: a picture's name for
// a folder, or a name of one format for a file written in another.
std::string CheckOutput(Asked* asked)
{
    const std::string& out = asked->batch.output;
    const bool file = !out.empty() && out != "-" && !NamesFolder(out) && !IsFolder(out);
    const std::string named = file ? FormatNamed(out) : std::string();
    const std::size_t inputs = asked->batch.files.size();
    if (inputs > 1 && !named.empty()) {
        return "-o " + out + " names a " + named + " file, but " + std::to_string(inputs) +
               " inputs need a folder";
    }
    if (asked->command == Command::Encode && inputs == 1 && !named.empty() && named != "QG3") {
        return "-o " + out + ": encode writes QG3, not " + named;
    }
    if (asked->command != Command::Decode) {
        return {};
    }
    if (inputs == 1 && !named.empty() && named != "PNG" && named != "BMP") {
        return "-o " + out + ": decode writes PNG or BMP, not " + named;
    }
    const OutputFormat byName =
        inputs == 1 && named == "BMP" ? OutputFormat::Bmp : OutputFormat::Png;
    if (asked->format && inputs == 1 && !named.empty() && *asked->format != byName) {
        return "-o " + out + " names a " + named + " file, but --format is " +
               (*asked->format == OutputFormat::Bmp ? "bmp" : "png");
    }
    asked->format = asked->format.value_or(byName);
    if (*asked->format == OutputFormat::Bmp &&
        (asked->png.fast || asked->png.colours != PngColours::Exact)) {
        return "--viewer and --fast are for PNG, not BMP";
    }
    return {};
}

#ifdef _WIN32
// Pictures dropped on qg3.exe in Explorer come as their names alone, with
// no command: a first argument that is no command but a file that exists
// makes every argument a QG3 file to decode to PNG beside itself.
void TakeDroppedFiles(Asked* asked)
{
    const std::string& first = asked->word;
    std::error_code error;
    if (first == "info" || first == "decode" || first == "encode" ||
        !std::filesystem::is_regular_file(FilePath(first), error)) {
        return;
    }
    asked->batch.files.insert(asked->batch.files.begin(), first);
    asked->word = "decode";
}
#endif

// What is wrong with the command and its files once every option is read.
std::string CheckCommand(Asked* asked)
{
#ifdef _WIN32
    TakeDroppedFiles(asked);
#endif
    const std::string& word = asked->word;
    if (word.empty()) {
        return "no command given";
    }
    static const struct {
        const char* word;
        Command command;
    } kCommands[] = {{"info", Command::Info}, {"decode", Command::Decode}, {"encode", Command::Encode}};
    const auto* known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                     [&](const auto& c) { return word == c.word; });
    if (known == std::end(kCommands)) {
        return "unknown command " + word;
    }
    const Command command = asked->command = known->command;
    TakeOlderForm(asked);
    const Batch& batch = asked->batch;
    if (batch.files.empty()) {
        return word + " needs at least one " + (command == Command::Encode ? "IMAGE" : "FILE");
    }
    if (command == Command::Info && !batch.output.empty()) {
        return "info writes no files: -o is for decode and encode";
    }
    if (command != Command::Decode && (asked->format || asked->png.fast ||
                                       asked->png.colours != PngColours::Exact)) {
        return "--format, --viewer and --fast are for decode";
    }
    if (command != Command::Encode && asked->asStored) {
        return "--as-stored is for encode";
    }
    if (batch.output == "-" && batch.files.size() > 1) {
        return "-o - takes one input";
    }
    return CheckOutput(asked);
}

// Fills `asked` from the command line, or returns what is wrong with it.
// Options may come before or after the command and its files; after "--"
// everything is a file.
std::string Parse(const std::vector<std::string>& arguments, Asked* asked, Wanted* wanted)
{
    Arguments args{arguments, 1};
    bool onlyFiles = false;
    while (args.Left()) {
        std::string arg = args.Take();
        std::string problem;
#ifdef _WIN32
        if (!onlyFiles && arg == "/?") {
            // Windows programs answer /? with their help.
            *wanted = Wanted::Help;
            continue;
        }
#endif
        if (onlyFiles || arg.size() < 2 || arg[0] != '-') {
            if (asked->word.empty()) {
                asked->word = arg;
            } else {
                asked->batch.files.push_back(arg);
            }
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (arg[1] == '-') {
            problem = TakeLong(arg, args, asked, wanted);
        } else {
            problem = TakeShort(arg, args, asked, wanted);
        }
        if (!problem.empty()) {
            return problem;
        }
    }
    return *wanted == Wanted::Run ? CheckCommand(asked) : std::string();
}

int Run(const std::vector<std::string>& arguments)
{
    Asked asked;
    Wanted wanted = Wanted::Run;
    std::string problem = Parse(arguments, &asked, &wanted);
    if (wanted == Wanted::Help) {
        std::printf("%s%s", kUsage, kHelp);
        return kExitOk;
    }
    if (wanted == Wanted::Version) {
        std::printf("qg3 (NELVO) %s\n", NELVO_VERSION_DOTTED);
        return kExitOk;
    }
    if (!problem.empty()) {
        return UsageError(problem);
    }
    switch (asked.command) {
    case Command::Info:
        return RunInfo(asked.batch);
    case Command::Decode:
        return RunDecode(asked.batch, DecodeSettings{*asked.format, asked.png, asked.maxPixels});
    case Command::Encode:
        break;
    }
    return RunEncode(asked.batch, EncodeSettings{asked.asStored, asked.maxPixels});
}

} // namespace

#ifdef _WIN32
namespace {

// Started from Explorer (a picture dropped on it, or a double-click), qg3.exe
// has a console window of its own, which closes the moment it ends: the user
// is given the time to read what it said. Started from a Command Prompt, the
// console has the prompt's process too, and nothing waits.
void WaitIfTheWindowIsOurs()
{
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1 || !_isatty(_fileno(stdin))) {
        return;
    }
    Print(stdout, "\nPress any key to close this window.");
    _getwch();
}

} // namespace

// Windows gives a wide main its arguments as they were typed, whatever the
// code page; a narrow one would get "?" for every letter outside it.
int wmain(int argc, wchar_t** argv)
{
    int status = Run(Utf8Arguments(argc, argv));
    WaitIfTheWindowIsOurs();
    return status;
}
#else
int main(int argc, char** argv)
{
    return Run(std::vector<std::string>(argv, argv + argc));
}
#endif
