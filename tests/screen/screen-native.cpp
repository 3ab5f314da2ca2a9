// The screen model's table of streams, run natively with the host's own
// compiler: the model needs no Windows, so a fault in it shows in every
// suite, in milliseconds. Ends "screen: ok", or "screen: FAILED" and exit
// status 1, as the driver's case does.
#include "screen.h"

#include <cstdio>

int main()
{
    const bool ok = check_screen_table([](const std::string &line) { std::printf("%s\n", line.c_str()); });
    std::printf("screen: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
