// What qlmr-fetch needs from the console, per platform.
#pragma once

#include <string>
#include <vector>

namespace qlmrdl::fetch {

// The command-line arguments after the program's name, in UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// Calls `handler` on Ctrl-C (and, on POSIX, SIGTERM) instead of ending the process. The handler
// runs in a signal handler or on a thread of its own: it may only store lock-free atomics.
void OnInterrupt(void (*handler)());

// True when standard error is a terminal, where the progress line is redrawn in place.
bool StderrIsTerminal();

}  // namespace qlmrdl::fetch
