// A loader that answers every call by making a system call glycin's sandbox
// forbids (lseek), then, if the call came back, an error saying so. In the
// sandbox it never gets to answer: the filter ends it, and glycin sees the
// connection drop. Without the sandbox glycin shows the answer. The tests'
// control: it shows that the filter is on where they run, so that a loader
// answering every file there means something.
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "glycin/connection.h"
#include "glycin/dbus_wire.h"
#include "glycin/sandbox.h"

int main()
{
    ReportTrappedCalls();
    Connection connection(STDIN_FILENO);
    std::string why;
    if (!connection.Authenticate(why)) {
        Leave(1);
    }
    Incoming call;
    std::uint32_t serial = 0;
    while (connection.Receive(call, why) == Connection::Received::Message) {
        syscall(SYS_lseek, STDIN_FILENO, 0, SEEK_CUR);
        dbus::Writer body;
        body.String("lseek came back: no filter stopped it");
        connection.Send(dbus::BuildMessage({dbus::MessageType::Error, ++serial, call.header.serial,
                                            "org.gnome.glycin.Error.LoadingError", "s", 0,
                                            body.bytes()}));
    }
    Leave(0);
}
