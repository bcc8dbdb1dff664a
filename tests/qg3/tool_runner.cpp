#include "tests/qg3/tool_runner.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <system_error>

// An image library other than the ones qg3 uses, to read what qg3 writes
// and to write the JPEG it reads.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#include <stb_image_write.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

std::string program;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Printed(const std::string& path)
{
    std::string text = Slurp(path);
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) {
        text.erase(at, 1);
    }
    return text;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

#ifdef _WIN32

HANDLE Capture(const std::string& path)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// No shell in between: a Windows process start under Wine is costly enough.
// Limits are the native build's alone.
int Launch(const std::vector<std::string>& args, const std::string& /*limits*/,
           const std::string& outPath, const std::string& errPath)
{
    std::string line = "\"" + program + "\"";
    for (const auto& arg : args) {
        line += " \"" + arg + "\"";
    }
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = Capture(outPath);
    start.hStdError = Capture(errPath);
    PROCESS_INFORMATION child{};
    DWORD status = 255;
    if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                       &child) != 0) {
        WaitForSingleObject(child.hProcess, INFINITE);
        GetExitCodeProcess(child.hProcess, &status);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    } else {
        ADD_FAILURE() << "cannot start " << program;
    }
    CloseHandle(start.hStdOutput);
    CloseHandle(start.hStdError);
    return static_cast<int>(status);
}

#else

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string CommandLine(const std::vector<std::string>& args)
{
    std::string line = Quote(program);
    for (const auto& arg : args) {
        line += " " + Quote(arg);
    }
    return line;
}

int LaunchShell(const std::string& line, const std::string& outPath, const std::string& errPath)
{
    int status =
        std::system(("(" + line + ") >" + Quote(outPath) + " 2>" + Quote(errPath)).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

int Launch(const std::vector<std::string>& args, const std::string& limits,
           const std::string& outPath, const std::string& errPath)
{
    return LaunchShell(limits + CommandLine(args), outPath, errPath);
}

#endif

std::string Reason(int error)
{
    return std::generic_category().message(error);
}

#if defined(__SANITIZE_ADDRESS__)
#define NELVO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NELVO_ASAN 1
#endif
#endif

#if defined(_WIN32) || defined(NELVO_ASAN)
const bool kAddressSpaceCaps = false;
#else
const bool kAddressSpaceCaps = true;
#endif

#ifdef _WIN32
const char* const kSizeLimit = "";
#elif defined(NELVO_ASAN)
// An address-sanitized qg3 reserves far more address space than any cap
// allows at start; its allocator's own cap does the same job.
const char* const kSizeLimit =
    "export ASAN_OPTIONS=\"$ASAN_OPTIONS:allocator_may_return_null=1:max_allocation_size_mb=500\"; ";
#else
// Natively qg3 runs with its memory capped at 500 MB: a picture allocated
// before its sizes were checked, or held more than once, fails.
const char* const kSizeLimit = "ulimit -v 500000; ";
#endif

Rgb LoadRgb(const std::string& path)
{
    Rgb image;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
    if (data == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << stbi_failure_reason();
        return image;
    }
    image.pixels.assign(data, data + 3 * image.width * image.height);
    stbi_image_free(data);
    return image;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qg3_tool_tests PATH-OF-QG3\n");
        return 2;
    }
    program = argv[1];
    return RUN_ALL_TESTS();
}
