// glycin's loader on this machine, without glycin: its D-Bus messages
// against glycin's own bytes, the picture's stream read in any pieces and
// the project's table of hostile inputs, and the program itself answering a
// peer that plays glycin's part over a socket, as glycin would.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "glycin/connection.h"
#include "glycin/dbus_wire.h"
#include "format/reasons.h"
#include "glycin/qg3_stream.h"
#include "tests/kit/expected.h"
#include "tests/kit/input_table.h"
#include "tests/kit/qg3_files.h"

namespace {

// What glycin 2.1 (Debian 13's) sent a loader for the sample, read off the
// socket: Init with its stream as descriptor 0, then Frame.
const std::string kGlycinInit(
#include "tests/glycin/glycin_init_call.inc"
    , 176);
const std::string kGlycinFrame(
#include "tests/glycin/glycin_frame_call.inc"
    , 152);

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes ReadSample()
{
    std::ifstream f(NELVO_SAMPLE, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A socket that delivers `bytes` in pieces of `piece`, written by a thread
// as glycin's file reader writes; the other end closes once all is written
// or the reader has gone.
class Feed {
public:
    Feed(const Bytes& bytes, std::size_t piece)
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        reader_.Reset(ends[0]);
        writer_ = std::thread([bytes, piece, fd = ends[1]] {
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                const std::size_t n = std::min(piece, bytes.size() - at);
                if (send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
                    break;
                }
            }
            close(fd);
        });
    }
    ~Feed()
    {
        reader_.Reset();
        writer_.join();
    }
    int fd() const { return reader_.get(); }

private:
    UniqueFd reader_;
    std::thread writer_;
};

Bytes MemfdBytes(int fd)
{
    struct stat st {};
    EXPECT_EQ(fstat(fd, &st), 0);
    Bytes bytes(static_cast<std::size_t>(st.st_size));
    EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), st.st_size);
    return bytes;
}

// The header and the rows as the loader reads them, one after the other.
struct Decoded {
    Bytes pixels;
    std::uint32_t stride = 0;
    std::string error; // empty when the picture loaded
};

Decoded Decode(int stream)
{
    Decoded d;
    std::variant<FileHeader, LoadError> header = ReadPictureHeader(stream);
    if (auto* e = std::get_if<LoadError>(&header)) {
        d.error = e->message;
        return d;
    }
    const FileHeader h = std::get<FileHeader>(header);
    std::variant<Texture, LoadError> rows = ReadRows(stream, h.width, h.height);
    if (auto* e = std::get_if<LoadError>(&rows)) {
        d.error = e->message;
        return d;
    }
    d.pixels = MemfdBytes(std::get<Texture>(rows).memfd.get());
    d.stride = std::get<Texture>(rows).stride;
    return d;
}

Bytes EveryValue()
{
    std::vector<std::uint16_t> pixels(65536);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint16_t>(i);
    }
    return Qg3Picture(256, 256, pixels);
}

TEST(GlycinMessages, ReadsTheCallsGlycinSends)
{
    std::string why;
    const Bytes init = BytesOf(kGlycinInit);
    ASSERT_EQ(dbus::MessageLength(init.data()), init.size());
    const std::optional<dbus::Header> h = dbus::ReadHeader(init.data(), init.size(), why);
    ASSERT_TRUE(h) << why;
    EXPECT_EQ(h->type, dbus::MessageType::MethodCall);
    EXPECT_EQ(h->serial, 1u);
    EXPECT_EQ(h->path, "/org/gnome/glycin");
    EXPECT_EQ(h->interface, "org.gnome.glycin.Loader");
    EXPECT_EQ(h->member, "Init");
    EXPECT_EQ(h->signature, "(hsa{sv})");
    EXPECT_EQ(h->unixFds, 1u);
    dbus::Reader body(init.data() + h->bodyOffset, h->bodyLength, h->bigEndian);
    body.Align(8);
    EXPECT_EQ(body.Uint32(), 0u);
    EXPECT_EQ(body.String(), "image/x-qg3");
    EXPECT_TRUE(body.ok());

    const Bytes frame = BytesOf(kGlycinFrame);
    const std::optional<dbus::Header> f = dbus::ReadHeader(frame.data(), frame.size(), why);
    ASSERT_TRUE(f) << why;
    EXPECT_EQ(f->member, "Frame");
    EXPECT_EQ(f->signature, "a{sv}");
    EXPECT_EQ(f->unixFds, 0u);
}

TEST(GlycinMessages, BuildsAnErrorByteForByte)
{
    // Worked out by hand from the wire format: each header field starts on
    // 8 bytes, each value on its own size, the body on 8.
    const Bytes want = {
        'l', 3, 0, 1, 6, 0, 0, 0, 2, 0, 0, 0, 31, 0, 0, 0,            // fixed header
        5, 1, 'u', 0, 1, 0, 0, 0,                                     // reply serial 1
        4, 1, 's', 0, 3, 0, 0, 0, 'a', '.', 'b', 0, 0, 0, 0, 0,       // error name
        8, 1, 'g', 0, 1, 's', 0, 0,                                   // signature
        1, 0, 0, 0, 'x', 0,                                           // body: "x"
    };
    dbus::Writer body;
    body.String("x");
    EXPECT_EQ(dbus::BuildMessage({dbus::MessageType::Error, 2, 1, "a.b", "s", 0, body.bytes()}), want);
}

TEST(GlycinMessages, RefusesWhatBreaksTheRules)
{
    const Bytes init = BytesOf(kGlycinInit);
    const struct {
        const char* name;
        std::size_t at;
        unsigned char value;
    } cases[] = {
        {"no byte order", 0, 'x'},
        {"protocol version 2", 3, 2},
        {"serial 0", 8, 0},
        {"field array longer than the header", 12, 0xFF},
        {"path's string without its zero", 41, 'x'},
        {"member of type u", 82, 'u'},
        {"path of type a", 18, 'a'},
        {"body longer than the message", 4, 0x40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes broken = init;
        broken[c.at] = c.value;
        std::string why;
        EXPECT_FALSE(dbus::MessageLength(broken.data()) &&
                     dbus::ReadHeader(broken.data(), broken.size(), why));
    }
    // Cut anywhere, no header reads.
    for (std::size_t cut = dbus::kFixedHeaderSize; cut < init.size(); ++cut) {
        std::string why;
        EXPECT_FALSE(dbus::ReadHeader(init.data(), cut, why)) << cut;
    }
}

TEST(GlycinStream, PicturesArriveWidenedInAnyPieces)
{
    const struct {
        const char* name;
        Bytes bytes;
    } pictures[] = {
        {"sample", ReadSample()},
        {"1 x 1", Qg3Picture(1, 1)},
        {"17 x 3", Qg3Picture(17, 3)},
        {"every value", EveryValue()},
    };
    for (const auto& p : pictures) {
        // Pieces of 3 bytes end inside a pixel every other time.
        for (std::size_t piece : {std::size_t{3}, std::size_t{4097}, p.bytes.size()}) {
            SCOPED_TRACE(std::string(p.name) + ", pieces of " + std::to_string(piece));
            Feed feed(p.bytes, piece);
            const Decoded d = Decode(feed.fd());
            ASSERT_EQ(d.error, "");
            EXPECT_EQ(d.stride, 3 * Get32(p.bytes.data() + 8));
            EXPECT_TRUE(d.pixels == ExpectedRgb(p.bytes));
        }
    }
}

TEST(GlycinStream, ReadsNothingPastTheLastRow)
{
    Bytes bytes = Qg3Picture(3, 2);
    const Bytes after = {'a', 'f', 't', 'e', 'r'};
    bytes.insert(bytes.end(), after.begin(), after.end());
    Feed feed(bytes, bytes.size());
    ASSERT_EQ(Decode(feed.fd()).error, "");
    unsigned char rest[16];
    EXPECT_EQ(read(feed.fd(), rest, sizeof rest), static_cast<ssize_t>(after.size()));
    EXPECT_EQ(Bytes(rest, rest + after.size()), after);
}

// glycin's limits: sizes and row length in its 32-bit integers (the sizes
// signed), at most 8 × 10^9 bytes of pixels.
bool GlycinTakes(std::uint32_t width, std::uint32_t height)
{
    const std::uint64_t stride = 3 * std::uint64_t{width};
    return width <= INT_MAX && height <= INT_MAX && stride <= UINT32_MAX &&
           stride * height <= 8'000'000'000;
}

TEST(GlycinStream, HostileInputsFailWithTheirReason)
{
    for (const InputCase& c : InputTable()) {
        SCOPED_TRACE(c.name);
        Feed feed(c.bytes, c.bytes.size() + 1);
        const Decoded d = Decode(feed.fd());
        if (c.picture == kResultOk) {
            EXPECT_EQ(d.error, "");
            EXPECT_TRUE(d.pixels == ExpectedRgb(c.bytes));
        } else if (c.supported == 0) {
            char why[kReasonCapacity];
            NotQg3Reason(why, sizeof why, c.bytes.data(), c.bytes.size());
            EXPECT_EQ(d.error, why);
        } else if (!GlycinTakes(Get32(c.bytes.data() + 8), Get32(c.bytes.data() + 12))) {
            EXPECT_EQ(d.error.find("too large for glycin: "), 0u) << d.error;
        } else {
            // The rows stop early: sizes glycin takes but whose rows are
            // not there, mapped and never touched.
            EXPECT_EQ(d.error.find("pixel data ends early: "), 0u) << d.error;
        }
    }
}

TEST(GlycinStream, ACutPictureSaysWhereItEnds)
{
    const Bytes whole = Qg3Picture(5, 4);
    const Bytes cut(whole.begin(), whole.begin() + 16 + 2 * 10 + 3);
    Feed feed(cut, cut.size());
    EXPECT_EQ(Decode(feed.fd()).error, "pixel data ends early: 17 bytes missing");
}

// The loader program, with a socket for standard input, and this test in
// glycin's place at the other end.
class LoaderProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(ends[1], STDIN_FILENO);
            execl(NELVO_GLYCIN_LOADER, NELVO_GLYCIN_LOADER, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[1]);
        socket_.Reset(ends[0]);
    }

    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    std::string ReadText(std::size_t length)
    {
        std::string text(length, '\0');
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n = read(socket_.get(), &text[got], length - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        return text;
    }

    void WriteText(const std::string& text)
    {
        ASSERT_EQ(write(socket_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The server's half of the authentication, as glycin's does it.
    void Handshake()
    {
        const std::string auth = std::string(1, '\0') + "AUTH ANONYMOUS 716733\r\n";
        ASSERT_EQ(ReadText(auth.size()), auth);
        WriteText("OK 0123456789abcdef0123456789abcdef\r\n");
        ASSERT_EQ(ReadText(19), "NEGOTIATE_UNIX_FD\r\n");
        WriteText("AGREE_UNIX_FD\r\n");
        ASSERT_EQ(ReadText(7), "BEGIN\r\n");
    }

    // Sends one of glycin's own calls, with a descriptor when given.
    void Send(const std::string& call, int fd = -1)
    {
        Connection c(socket_.get());
        ASSERT_TRUE(c.Send(BytesOf(call), fd));
    }

    Incoming Receive()
    {
        Connection c(socket_.get());
        Incoming reply;
        std::string why;
        EXPECT_EQ(c.Receive(reply, why), Connection::Received::Message) << why;
        return reply;
    }

    // How the loader ended, once it has.
    int ExitStatus()
    {
        int status = 0;
        EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    UniqueFd socket_;
    pid_t pid_ = -1;
};

TEST_F(LoaderProcess, LoadsTheSampleAsGlycinAsksForIt)
{
    const Bytes sample = ReadSample();
    Handshake();
    Feed feed(sample, 4096);
    Send(kGlycinInit, feed.fd());
    Incoming info = Receive();
    ASSERT_EQ(info.header.type, dbus::MessageType::MethodReturn);
    EXPECT_EQ(info.header.signature, "(uua{sv})");
    dbus::Reader r(info.bytes.data() + info.header.bodyOffset, info.header.bodyLength, false);
    EXPECT_EQ(r.Uint32(), 257u);
    EXPECT_EQ(r.Uint32(), 171u);

    Send(kGlycinFrame);
    Incoming frame = Receive();
    ASSERT_EQ(frame.header.type, dbus::MessageType::MethodReturn);
    EXPECT_EQ(frame.header.signature, "(uuuuh(tu)a{sv})");
    ASSERT_EQ(frame.fds.size(), 1u);
    dbus::Reader f(frame.bytes.data() + frame.header.bodyOffset, frame.header.bodyLength, false);
    EXPECT_EQ(f.Uint32(), 257u);
    EXPECT_EQ(f.Uint32(), 171u);
    EXPECT_EQ(f.Uint32(), 3u * 257);
    EXPECT_EQ(f.Uint32(), 7u); // R8g8b8
    EXPECT_EQ(f.Uint32(), 0u); // the first descriptor
    EXPECT_TRUE(f.ok());
    EXPECT_TRUE(MemfdBytes(frame.fds[0].get()) == ExpectedRgb(sample));
    // No writable mapping outlives the reply, or glycin could not seal it.
    EXPECT_EQ(fcntl(frame.fds[0].get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), 0)
        << std::strerror(errno);

    // glycin hanging up ends the loader, through the exit its filter allows.
    socket_.Reset();
    EXPECT_EQ(ExitStatus(), 0);
}

TEST_F(LoaderProcess, AnswersDamageAndStrangersWithErrors)
{
    Handshake();
    const Bytes cut = Qg3Picture(5, 4);
    Feed feed(Bytes(cut.begin(), cut.begin() + 30), 64);
    Send(kGlycinInit, feed.fd());
    ASSERT_EQ(Receive().header.type, dbus::MessageType::MethodReturn);
    Send(kGlycinFrame);
    Incoming failed = Receive();
    ASSERT_EQ(failed.header.type, dbus::MessageType::Error);
    dbus::Reader r(failed.bytes.data() + failed.header.bodyOffset, failed.header.bodyLength, false);
    EXPECT_EQ(r.String(), "pixel data ends early: 26 bytes missing");

    // A method the loader does not have: an error, and it carries on.
    std::string ping = kGlycinFrame;
    ping.replace(ping.find("Frame"), 5, "Fresh");
    Send(ping);
    Incoming unknown = Receive();
    EXPECT_EQ(unknown.header.type, dbus::MessageType::Error);
    Send(kGlycinFrame);
    EXPECT_EQ(Receive().header.type, dbus::MessageType::Error); // no picture left to read

    // A message no peer sends ends it with status 1.
    WriteText("this is no D-Bus message");
    EXPECT_EQ(ExitStatus(), 1);
}

} // namespace
