// File access for qg3: inputs read from a file or standard input, and
// outputs written so that nothing is destroyed that was not asked for.
// Every failure is thrown as a Failure whose text is the reason shown to
// the user.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imageio/byte_sink.h"
#include "imageio/failure.h"
#include "imageio/progress_sink.h"

// The system's wording for the error a file operation of the C library
// just met: errno's on POSIX systems; on Windows the system's own error,
// which the C library keeps beside the errno it maps it to, so that a
// Windows user reads the words the rest of Windows uses.
std::string ErrnoText();

// An input read from its start: the file at `path`, or standard input for
// "-". Fails with "cannot open: ..." or, on a read error, "cannot read: ...".
class Source {
public:
    explicit Source(const std::string& path);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Up to `count` bytes; fewer only at the end of the input.
    std::size_t Read(void* destination, std::size_t count);
    // Appends the rest of the input to `bytes`, which then holds all of it.
    // An input of more than `most` bytes fails with `tooLarge`: at once when
    // its length is known, and otherwise once `most` + 1 bytes have been
    // read, and no more. A file's bytes are counted in `progress` as they
    // come.
    void ReadRest(std::vector<unsigned char>& bytes, std::uint64_t most,
                  const std::string& tooLarge, const ProgressPart& progress = {});
    // Reads on until `bytes` holds `total` bytes or the input ends,
    // counting them in `progress`.
    void Fill(std::vector<unsigned char>& bytes, std::uint64_t total,
              const ProgressPart& progress = {});
    // Reads on, keeping nothing, until the input ends or `most` more bytes
    // have gone by; returns how many did.
    std::uint64_t Skip(std::uint64_t most);
    // A regular file's length; none for a pipe or a terminal.
    std::optional<std::uint64_t> Length() const { return length_; }

private:
    std::FILE* file_;
    bool owned_;
    std::optional<std::uint64_t> length_;
};

// Which file a name leads to, symbolic links followed; none when it leads
// nowhere. Two names of the same file have the same identity.
struct FileId {
    std::uint64_t device;
    std::uint64_t file;
    bool operator==(const FileId& other) const
    {
        return device == other.device && file == other.file;
    }
};
std::optional<FileId> IdentifyFile(const std::string& path);

// True when `path` is a folder that exists.
bool IsFolder(const std::string& path);

// Makes the folder `path` and any folders it is in that are missing; says
// why it could not, or returns an empty string.
std::string MakeFolders(const std::string& path);

// The length of the file at `path`; 0 when it has none that can be told.
std::uint64_t LengthOrZero(const std::string& path);

// Why `path` must not be written, or an empty string: an existing regular
// file is replaced only when `replace` is set and never when it is
// read-only; a folder is never written. "-", a missing file and what is
// not a regular file (a pipe, a device) are fine.
std::string TargetProblem(const std::string& path, bool replace);

// Writes the output named `path`. "-" is standard output; a pipe, a device,
// or a symbolic link to one is written through. Anything else is written
// under a temporary name in the folder of the file it names (the link's
// target for a link) and renamed over it by Commit, so that an existing file
// is replaced whole or not at all; until Commit the file is untouched, and
// the temporary is removed again if Commit is never reached.
class Output final : public ByteSink {
public:
    explicit Output(std::string path);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Write(const void* bytes, std::size_t count) override;
    void Commit();

private:
    void Flush();
    void Send(const unsigned char* bytes, std::size_t count);
    [[noreturn]] void Fail(const std::string& why);

    std::string path_;
    std::vector<unsigned char> buffer_;
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

// True when stdout is a terminal, where binary output does not belong.
bool StdoutIsTerminal();

// Every name and message within qg3 is UTF-8.

// `path` as the standard library's file functions take it (on Windows
// they would read a plain string in the ANSI code page).
std::filesystem::path FilePath(const std::string& path);

// Writes `text` to `stream` (stdout or stderr) so that a reader sees its
// characters: to a Windows console as UTF-16, elsewhere as it is.
void Print(std::FILE* stream, const std::string& text);

// `text` with its control characters written as escapes (\n, \t, \x1b), so
// that a file's name cannot break a message's line or drive the terminal.
std::string Printable(const std::string& text);

#ifdef _WIN32
// The arguments of a wide main, as UTF-8.
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);
#endif
