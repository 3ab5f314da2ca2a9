// Untitled1: writes "YOU WIN!" to standard output, then has the host's
// command processor run "PAUSE" so the console stays open, and exits.
//
// Exit status: 0 when the message reached standard output, 1 when it could
// not be written. The result of the command is never examined.

#include <csignal>
#include <cstdlib>
#include <iostream>

int main()
{
#ifdef SIGPIPE
    // Where pipes raise SIGPIPE, a reader that has gone would kill the
    // process before the pause. Ignore it for the write alone, so the write
    // just fails, and put back what we started with before the command runs:
    // an ignored disposition would be inherited by the command processor.
    const auto startup_sigpipe = std::signal(SIGPIPE, SIG_IGN);
#endif

    // Flush before the command: redirected output is fully buffered, and the
    // command processor's own prompt must not come out ahead of the message.
    std::cout << "YOU WIN!\n" << std::flush;
    const bool written = !std::cout.fail();

#ifdef SIGPIPE
    if (startup_sigpipe != SIG_ERR) {
        std::signal(SIGPIPE, startup_sigpipe);
    }
#endif

    std::system("PAUSE");

    return written ? EXIT_SUCCESS : EXIT_FAILURE;
}
