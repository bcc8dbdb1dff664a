// glycin's loader for QG3 pictures. glycin starts it in bubblewrap with the
// environment cleared and its seccomp filter (glycin/sandbox.h), hands it a
// Unix socket as standard input, and calls two methods of
// org.gnome.glycin.Loader at /org/gnome/glycin over D-Bus: Init, with a
// socket carrying the file's bytes, and Frame. The loader never ends by
// itself while glycin is connected: glycin ends it.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <variant>

#include "glycin/connection.h"
#include "glycin/dbus_wire.h"
#include "glycin/qg3_stream.h"
#include "glycin/sandbox.h"

namespace {

constexpr const char* kInterface = "org.gnome.glycin.Loader";
constexpr const char* kPath = "/org/gnome/glycin";
// glycin's MemoryFormat for three 8-bit channels, red first.
constexpr std::uint32_t kR8g8b8 = 7;

const char* ErrorName(Trouble trouble)
{
    switch (trouble) {
    case Trouble::Damaged:
        return "org.gnome.glycin.Error.LoadingError";
    case Trouble::OutOfMemory:
        return "org.gnome.glycin.Error.OutOfMemory";
    case Trouble::Internal:
        break;
    }
    return "org.gnome.glycin.Error.InternalLoaderError";
}

// One connection's state: after Init, the stream whose rows Frame reads.
class Loader {
public:
    explicit Loader(Connection& connection) : connection_(connection) {}

    // Answers one method call; false when the answer could not be sent.
    bool Answer(Incoming& call)
    {
        const dbus::Header& h = call.header;
        if (h.interface == kInterface && h.path == kPath && h.member == "Init") {
            return Init(call);
        }
        if (h.interface == kInterface && h.path == kPath && h.member == "Frame") {
            return Frame(call);
        }
        if (h.interface == "org.freedesktop.DBus.Peer" && h.member == "Ping") {
            return Return(h, "", {});
        }
        return Error(h, "org.freedesktop.DBus.Error.UnknownMethod",
                     "No method " + h.interface + "." + h.member + " at " + h.path);
    }

private:
    // Init((hsa{sv})): the stream of the file's bytes, the MIME type glycin
    // chose the loader by, and details a QG3 picture has no use for.
    // Answers (uua{sv}): the size, and the format's name.
    bool Init(Incoming& call)
    {
        const dbus::Header& h = call.header;
        dbus::Reader r(call.bytes.data() + h.bodyOffset, h.bodyLength, h.bigEndian);
        r.Align(8);
        const std::uint32_t fdIndex = r.Uint32();
        r.String(); // the MIME type
        if (h.signature != "(hsa{sv})" || !r.ok() || fdIndex >= call.fds.size()) {
            return Error(h, ErrorName(Trouble::Internal), "Init called with (" + h.signature + ")");
        }
        stream_ = std::move(call.fds[fdIndex]);
        std::variant<FileHeader, LoadError> read = ReadPictureHeader(stream_.get());
        if (const auto* failed = std::get_if<LoadError>(&read)) {
            stream_.Reset();
            return Error(h, ErrorName(failed->trouble), failed->message);
        }
        header_ = std::get<FileHeader>(read);
        dbus::Writer body;
        body.Align(8);
        body.Uint32(header_.width);
        body.Uint32(header_.height);
        const dbus::Writer::Array details = body.BeginArray(8);
        body.StringEntry("format_name", "QG3");
        // The one field of these details that is not optional.
        body.BooleanEntry("transformations_applied", false);
        body.EndArray(details);
        return Return(h, "(uua{sv})", body.bytes());
    }

    // Frame(a{sv}): the request may ask for a scaled or clipped frame, which
    // a loader may ignore; glycin scales what it gets. Answers
    // (uuuuh(tu)a{sv}): width, height, row length, memory format, the
    // pixels' memfd, the delay of an animation's frame (zero: none), and
    // details, of which a QG3 picture has none.
    bool Frame(Incoming& call)
    {
        const dbus::Header& h = call.header;
        if (!stream_) {
            return Error(h, ErrorName(Trouble::Internal), "Frame called before Init");
        }
        std::variant<Texture, LoadError> read = ReadRows(stream_.get(), header_.width, header_.height);
        stream_.Reset();
        if (const auto* failed = std::get_if<LoadError>(&read)) {
            return Error(h, ErrorName(failed->trouble), failed->message);
        }
        const Texture& texture = std::get<Texture>(read);
        dbus::Writer body;
        body.Align(8);
        body.Uint32(header_.width);
        body.Uint32(header_.height);
        body.Uint32(texture.stride);
        body.Uint32(kR8g8b8);
        body.Uint32(0); // the first descriptor sent with the reply
        body.Align(8);
        body.Uint64(0);
        body.Uint32(0);
        body.EndArray(body.BeginArray(8));
        return Return(h, "(uuuuh(tu)a{sv})", body.bytes(), texture.memfd.get());
    }

    bool Return(const dbus::Header& call, const char* signature, const std::vector<unsigned char>& body,
                int fd = -1)
    {
        if (call.flags & dbus::kNoReplyExpected) {
            return true;
        }
        return connection_.Send(dbus::BuildMessage({dbus::MessageType::MethodReturn, ++serial_,
                                                    call.serial, "", signature,
                                                    fd >= 0 ? 1u : 0u, body}),
                                fd);
    }

    bool Error(const dbus::Header& call, const char* name, const std::string& message)
    {
        if (call.flags & dbus::kNoReplyExpected) {
            return true;
        }
        dbus::Writer body;
        body.String(message);
        return connection_.Send(dbus::BuildMessage(
            {dbus::MessageType::Error, ++serial_, call.serial, name, "s", 0, body.bytes()}));
    }

    Connection& connection_;
    std::uint32_t serial_ = 0;
    UniqueFd stream_;
    FileHeader header_{};
};

} // namespace

int main()
{
    ReportTrappedCalls();
    Connection connection(STDIN_FILENO);
    std::string why;
    if (!connection.Authenticate(why)) {
        Say(("QG3 loader: no connection to glycin: " + why + "\n").c_str());
        Leave(1);
    }
    Loader loader(connection);
    for (;;) {
        Incoming message;
        switch (connection.Receive(message, why)) {
        case Connection::Received::Closed:
            Leave(0);
        case Connection::Received::Broken:
            Say(("QG3 loader: " + why + "\n").c_str());
            Leave(1);
        case Connection::Received::Message:
            break;
        }
        // Replies and signals need no answer.
        if (message.header.type == dbus::MessageType::MethodCall && !loader.Answer(message)) {
            Leave(1);
        }
    }
}
