// Living inside glycin's sandbox, whose seccomp filter traps every system
// call outside a fixed list with SIGSYS. Notably absent from the list are
// exit_group (what exit() and a return from main call), lseek, nanosleep and
// the socket queries.
#pragma once

// The status a trapped system call ends a loader with, 128 + SIGSYS, as
// glycin's own loaders end. Where glycin notices the end depends on when it
// comes: during the handshake as an early exit with this status, later as a
// connection that dropped.
constexpr int kTrappedStatus = 128 + 31;

// Reports a trapped call on standard error and ends the process with
// kTrappedStatus, instead of the silent death SIGSYS would bring.
void ReportTrappedCalls();

// Ends the process through the one exit the filter allows: the last thread
// leaving ends the process with its status.
[[noreturn]] void Leave(int status);

// Writes `text` to standard error, as it is, with one call.
void Say(const char* text);
