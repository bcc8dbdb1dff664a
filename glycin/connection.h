// The loader's end of glycin's private D-Bus connection, on the Unix socket
// glycin passes as standard input. glycin is the server of that connection:
// the loader authenticates as a client would, anonymously and asking to
// pass file descriptors, then answers the method calls that follow.
#pragma once

#include <string>
#include <vector>

#include "glycin/dbus_wire.h"
#include "glycin/unique_fd.h"

// A method call or other message as received, with the descriptors it
// brought, which close with it unless taken.
struct Incoming {
    dbus::Header header;
    std::vector<unsigned char> bytes; // the whole message
    std::vector<UniqueFd> fds;
};

class Connection {
public:
    explicit Connection(int socket) : socket_(socket) {}

    // The authentication exchange up to BEGIN. False, with `why` saying
    // what went wrong, when the server refuses or the socket fails.
    bool Authenticate(std::string& why);

    enum class Received { Message, Closed, Broken };
    // The next whole message. Closed when glycin has hung up, Broken (with
    // `why`) for a message no peer should send.
    Received Receive(Incoming& message, std::string& why);

    // Sends a message, with one descriptor when `fd` is not -1.
    bool Send(const std::vector<unsigned char>& message, int fd = -1);

private:
    // Reads more bytes, queueing any descriptors that come with them. False
    // at the end of the connection or on an error.
    bool Fill();
    bool SendText(const std::string& text);
    bool ReadLine(std::string& line);

    int socket_;
    std::vector<unsigned char> input_;
    std::vector<UniqueFd> fds_;
};
