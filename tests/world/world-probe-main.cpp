// Says what a program finds in the world tests/support/TestWorld.cpp made for
// it: its home, its runtime folder and the buses it is given, a "NAME=value"
// line each ("NAME unset" for none). Given a file, it keeps running, and so
// holds its home and runtime folder, until that file is there (a minute at
// most).
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <unistd.h>

int main(int argc, char **argv)
{
    for (const char *name :
         {"HOME", "KESTRO_TEST_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"}) {
        if (const char *value = std::getenv(name))
            std::printf("%s=%s\n", name, value);
        else
            std::printf("%s unset\n", name);
    }
    std::fflush(stdout);
    for (int tick = 0; argc > 1 && tick < 1200 && ::access(argv[1], F_OK) != 0; ++tick)
        ::usleep(50 * 1000);
    return 0;
}
