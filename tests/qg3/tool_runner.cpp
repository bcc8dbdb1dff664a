#include "tests/qg3/tool_runner.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <system_error>

// An image library other than the ones qg3 uses, to read what qg3 writes.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_WINDOWS_UTF8 // names are UTF-8, as everywhere in the tests
#include <stb_image.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

std::string program;

std::string Slurp(const std::string& path)
{
    std::ifstream in(PathOf(path), std::ios::binary);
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

namespace {

std::wstring Wide(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<std::size_t>(MultiByteToWideChar(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
        static_cast<int>(wide.size()))));
    return wide;
}

HANDLE Capture(const std::string& path)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An argument as the C runtime splits a command line: quoted, with the
// backslashes before a quote (or the closing one) doubled.
std::wstring Quoted(const std::wstring& arg)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

// Starts `exe` with its standard handles set, and waits for it. No shell
// in between: a Windows process start under Wine is costly enough.
int Start(const std::string& exe, const std::vector<std::string>& args, HANDLE in, HANDLE out,
          HANDLE err, const std::function<void()>& whileRunning = {})
{
    std::wstring line = Quoted(Wide(exe));
    for (const auto& arg : args) {
        line += L" " + Quoted(Wide(arg));
    }
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION child{};
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                       &child) == 0) {
        ADD_FAILURE() << "cannot start " << exe;
        return 255;
    }
    CloseHandle(child.hThread);
    if (whileRunning) {
        whileRunning();
    }
    DWORD status = 255;
    WaitForSingleObject(child.hProcess, INFINITE);
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    return static_cast<int>(status);
}

// A pipe whose end `inherited` (0 the reading one, 1 the writing one) a
// child is given.
void MakePipe(HANDLE ends[2], int inherited)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CreatePipe(&ends[0], &ends[1], &inherit, 0);
    SetHandleInformation(ends[1 - inherited], HANDLE_FLAG_INHERIT, 0);
}

} // namespace

// Limits are the native build's alone.
int Launch(const std::string& exe, const std::vector<std::string>& args,
           const std::string& /*limits*/, const std::string& outPath, const std::string& errPath)
{
    HANDLE out = Capture(outPath);
    HANDLE err = Capture(errPath);
    int status = Start(exe, args, GetStdHandle(STD_INPUT_HANDLE), out, err);
    CloseHandle(out);
    CloseHandle(err);
    return status;
}

int LaunchPiped(const std::vector<std::string>& args, const Bytes& input, std::string* output,
                const std::string& errPath)
{
    HANDLE in[2];
    HANDLE out[2];
    MakePipe(in, 0);
    MakePipe(out, 1);
    HANDLE err = Capture(errPath);
    int status = Start(program, args, in[0], out[1], err, [&] {
        // The child holds its own ends now; the ends left here see the
        // pipes close when it does.
        CloseHandle(in[0]);
        CloseHandle(out[1]);
        std::thread writer([&] {
            DWORD wrote = 0;
            WriteFile(in[1], input.data(), static_cast<DWORD>(input.size()), &wrote, nullptr);
            CloseHandle(in[1]);
        });
        char block[65536];
        DWORD got = 0;
        while (ReadFile(out[0], block, sizeof block, &got, nullptr) != 0 && got > 0) {
            output->append(block, got);
        }
        writer.join();
    });
    CloseHandle(out[0]);
    CloseHandle(err);
    return status;
}

EndlessInput::EndlessInput(const std::string& path, Bytes head, Bytes filler)
    : name_("\\\\.\\pipe\\qg3-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            path.substr(path.find_last_of('/') + 1)),
      head_(std::move(head)),
      filler_(std::move(filler))
{
    pipe_ = CreateNamedPipeW(Wide(name_).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                             1, 1 << 16, 1 << 16, 0, nullptr);
    EXPECT_NE(pipe_, INVALID_HANDLE_VALUE) << name_;
    feeder_ = std::thread([this] { Feed(); });
}

EndlessInput::~EndlessInput()
{
    stop_ = true;
    // Frees a feeder still waiting for qg3 to open the pipe.
    HANDLE client = CreateFileW(Wide(name_).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (client != INVALID_HANDLE_VALUE) {
        CloseHandle(client);
    }
    feeder_.join();
    CloseHandle(pipe_);
}

bool EndlessInput::Connect()
{
    return ConnectNamedPipe(pipe_, nullptr) != 0 || GetLastError() == ERROR_PIPE_CONNECTED;
}

long long EndlessInput::WriteSome(const unsigned char* bytes, std::size_t count)
{
    DWORD wrote = 0;
    if (WriteFile(pipe_, bytes, static_cast<DWORD>(count), &wrote, nullptr) == 0) {
        return -1;
    }
    return wrote;
}

void EndlessInput::Disconnect()
{
    DisconnectNamedPipe(pipe_);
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

int Launch(const std::string& exe, const std::vector<std::string>& args,
           const std::string& limits, const std::string& outPath, const std::string& errPath)
{
    std::string line = Quote(exe);
    for (const auto& arg : args) {
        line += " " + Quote(arg);
    }
    return LaunchShell(limits + line, outPath, errPath);
}

EndlessInput::EndlessInput(const std::string& path, Bytes head, Bytes filler)
    : name_(path), head_(std::move(head)), filler_(std::move(filler))
{
    // A write to a FIFO whose reader has gone fails, rather than ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(mkfifo(name_.c_str(), 0600), 0) << name_;
    feeder_ = std::thread([this] { Feed(); });
}

EndlessInput::~EndlessInput()
{
    stop_ = true;
    // Frees a feeder still waiting for qg3 to open the FIFO.
    int reader = open(name_.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0) {
        close(reader);
    }
    feeder_.join();
    unlink(name_.c_str());
}

bool EndlessInput::Connect()
{
    fifo_ = open(name_.c_str(), O_WRONLY); // until a reader opens it
    return fifo_ >= 0;
}

long long EndlessInput::WriteSome(const unsigned char* bytes, std::size_t count)
{
    return write(fifo_, bytes, count);
}

void EndlessInput::Disconnect()
{
    close(fifo_);
}

#endif

void EndlessInput::Feed()
{
    if (!Connect()) {
        return;
    }
    Bytes block = filler_;
    while (block.size() < (1u << 16)) {
        block.insert(block.end(), filler_.begin(), filler_.end());
    }
    const Bytes* next = &head_;
    std::size_t at = 0;
    while (!stop_) {
        if (at == next->size()) {
            next = &block;
            at = 0;
        }
        long long wrote = WriteSome(next->data() + at, next->size() - at);
        if (wrote < 0) {
            break; // qg3 closed its end
        }
        sent_ += static_cast<std::uint64_t>(wrote);
        at += static_cast<std::size_t>(wrote);
    }
    Disconnect();
}

std::string Reason(int error)
{
    return std::generic_category().message(error);
}

#ifdef _WIN32
std::string WindowsReason(unsigned long error)
{
    wchar_t text[512] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  error, 0, text, 512, nullptr);
    std::string words = std::filesystem::path(std::wstring(text, length)).u8string();
    while (!words.empty() && std::string("\r\n .").find(words.back()) != std::string::npos) {
        words.pop_back();
    }
    return words;
}
#endif

std::string NoSuchFileReason()
{
#ifdef _WIN32
    return WindowsReason(ERROR_FILE_NOT_FOUND);
#else
    return Reason(ENOENT);
#endif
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
#ifdef _WIN32
    // Under Wine, qg3 runs with the heap's checks: what it frees is filled
    // with a pattern, and a block used or freed again is reported on
    // stderr, where the tests see it. (Windows itself ignores the variable.)
    SetEnvironmentVariableW(L"WINEDEBUG", L"-all,warn+heap");
#endif
    return RUN_ALL_TESTS();
}
