/*
 * Speaks the client side of a D-Bus connection over a Unix stream socket. Authenticate runs the
 * line-based handshake, then Receive cuts whole messages out of the byte stream and Send writes
 * them back. Fill is the one reading path for both phases: it appends bytes to input_ and queues
 * passed descriptors in fds_. Bytes that follow the handshake therefore stay buffered for Receive.
 * Receive hands descriptors out in arrival order, as many as each header announces, so
 * Authenticate must come first.
 */
#include "glycin/connection.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace {

// Descriptors that may arrive with one read: glycin sends one per call.
constexpr std::size_t kMaxFdsPerRead = 16;

// A handshake line is short; a longer one is no D-Bus server's.
constexpr std::size_t kMaxLine = 4096;

} // namespace

bool Connection::Fill()
{
    // One read takes at most 64 KiB; a longer message is assembled over several calls by Receive's
    // loops.
    unsigned char buffer[64 * 1024];
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerRead)];
    iovec io{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // MSG_CMSG_CLOEXEC marks each received descriptor close-on-exec, and EINTR retries rather
        // than reading as the end of the connection.
        n = recvmsg(socket_, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    // Zero is the peer's shutdown; Receive tells a clean close from a cut one by whether input_
    // still holds bytes.
    if (n <= 0) {
        return false;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // The payload is cmsg_len less the bare header: two descriptors give CMSG_LEN(8) -
            // CMSG_LEN(0) = 8 bytes, so count is 2.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                // Wrapped at once, so a descriptor that no message claims still closes with the
                // connection.
                fds_.emplace_back(fd);
            }
        }
    }
    // Descriptors cut off for want of room are lost to us; the message
    // that needed them then finds too few, and fails.
    input_.insert(input_.end(), buffer, buffer + n);
    return true;
}

bool Connection::SendText(const std::string& text)
{
    std::vector<unsigned char> bytes(text.begin(), text.end());
    return Send(bytes);
}

bool Connection::ReadLine(std::string& line)
{
    for (;;) {
        static constexpr char kEnd[] = {'\r', '\n'};
        // A line split across reads is found on a later pass, once Fill has appended the rest.
        const auto end = std::search(input_.begin(), input_.end(), kEnd, kEnd + 2);
        if (end != input_.end()) {
            line.assign(input_.begin(), end);
            // Drops the line and its CR LF, leaving any later bytes for the next reader.
            input_.erase(input_.begin(), end + 2);
            return true;
        }
        // With more than kMaxLine bytes buffered and no line end, it stops instead of growing
        // input_ further.
        if (input_.size() > kMaxLine || !Fill()) {
            return false;
        }
    }
}

bool Connection::Authenticate(std::string& why)
{
    // glycin opens the socket non-blocking; this end has nothing else to
    // wait for.
    const int flags = fcntl(socket_, F_GETFL);
    // Only O_NONBLOCK is cleared, keeping the other status flags, so recvmsg in Fill waits instead
    // of failing with EAGAIN.
    if (flags < 0 || fcntl(socket_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::string("the socket: ") + std::strerror(errno);
        return false;
    }
    // A NUL byte first, as every client sends; then ANONYMOUS with a trace
    // string in hex ("qg3").
    std::string line;
    if (!SendText(std::string(1, '\0') + "AUTH ANONYMOUS 716733\r\n") || !ReadLine(line)) {
        why = "no answer to AUTH";
        return false;
    }
    // With a line shorter than three characters the comparison is nonzero, so an empty line or a
    // bare "OK" is refused.
    if (line.compare(0, 3, "OK ") != 0) {
        why = "AUTH answered with \"" + line + "\"";
        return false;
    }
    // Descriptor passing must be agreed before BEGIN: Init's stream and Frame's memfd both travel
    // as descriptors.
    if (!SendText("NEGOTIATE_UNIX_FD\r\n") || !ReadLine(line)) {
        why = "no answer to NEGOTIATE_UNIX_FD";
        return false;
    }
    if (line != "AGREE_UNIX_FD") {
        why = "NEGOTIATE_UNIX_FD answered with \"" + line + "\"";
        return false;
    }
    // BEGIN has no reply; the bytes after it are D-Bus messages.
    if (!SendText("BEGIN\r\n")) {
        why = "BEGIN could not be sent";
        return false;
    }
    return true;
}

Connection::Received Connection::Receive(Incoming& message, std::string& why)
{
    // MessageLength reads the 16-byte fixed header, so all of it must be buffered first.
    while (input_.size() < dbus::kFixedHeaderSize) {
        if (!Fill()) {
            return input_.empty() ? Received::Closed : Received::Broken;
        }
    }
    const std::optional<std::size_t> length = dbus::MessageLength(input_.data());
    if (!length) {
        why = "a message header no peer sends";
        return Received::Broken;
    }
    while (input_.size() < *length) {
        if (!Fill()) {
            why = "the connection ended inside a message";
            return Received::Broken;
        }
    }
    std::optional<dbus::Header> header = dbus::ReadHeader(input_.data(), *length, why);
    if (!header) {
        return Received::Broken;
    }
    // Descriptors go to messages by order: the first unixFds queued ones belong to this message.
    if (header->unixFds > fds_.size()) {
        why = "a message announcing more descriptors than came with it";
        return Received::Broken;
    }
    message.header = *header;
    message.bytes.assign(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(*length));
    // Erasing the message leaves input_ starting at the next one, whose bytes may already be
    // buffered.
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(*length));
    const auto taken = fds_.begin() + header->unixFds;
    message.fds.assign(std::make_move_iterator(fds_.begin()), std::make_move_iterator(taken));
    fds_.erase(fds_.begin(), taken);
    return Received::Message;
}

bool Connection::Send(const std::vector<unsigned char>& message, int fd)
{
    std::size_t sent = 0;
    while (sent < message.size()) {
        iovec io{const_cast<unsigned char*>(message.data() + sent), message.size() - sent};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
        // The descriptor travels with the message's first bytes.
        if (fd >= 0 && sent == 0) {
            // Attached on the first sendmsg only, so after a partial send the rest goes without it
            // and the descriptor is sent once.
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error and a false return rather than
        // SIGPIPE.
        const ssize_t n = sendmsg(socket_, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}
