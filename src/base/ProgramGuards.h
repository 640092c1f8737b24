#pragma once

#include <chrono>

namespace bk
{
// What a program's own main sets up first, for the files it writes through
// PathOutput: the tools and the Standalone. Never called by code a host
// loads: signal handlers and standard descriptors belong to the whole
// process, and the host's.

// Opens the null device on standard input, output or error where the
// program was started with one of them closed (`>&-`), so no file it opens
// later takes that number and gets what was meant for it; a write aimed at
// standard output (/dev/stdout) is then refused: "standard output is
// closed".
void guardStandardStreams();

// SIGINT, SIGTERM and SIGHUP still end the program, by the signal that came,
// but only once the final step of every write under way has ended (a file
// given its name, a file of several names copied over in place), with
// nothing left of the writes that had not reached it (see
// settleWritesForStop). A second stop signal changes nothing; SIGKILL still
// ends the program at once. Child processes start with the system's own
// handling of these signals.
void endWritesWholeOnStop();

// Waits up to `limit` for a stop signal (once endWritesWholeOnStop is set
// up); true once one has come.
bool waitForStop (std::chrono::milliseconds limit);
} // namespace bk
