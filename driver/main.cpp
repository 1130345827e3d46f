// The program's entry: a seven-frame line-art morph from a truck to a mouse,
// stepped by Enter. It takes no arguments and reads no settings.
#include <csignal>

#include "driver/interrupt.h"
#include "driver/sequence.h"

int main() {
    // A closed standard output must not end the run by a signal; a failed
    // write is the only trace of it.
    std::signal(SIGPIPE, SIG_IGN);
    // Before graphics opens: a display library that catches SIGINT only where
    // nobody else does then leaves ours in place.
    CatchInterrupts();
    RunSequence();
    return 0;
}
