// Hangs for the guard's test, its two threads in functions the test finds again in the
// backtrace the guard prints at its timeout.
#include <unistd.h>

#include <thread>

[[gnu::noinline]] void secondThreadWaitsForever() {
    for (;;) pause();
}

[[gnu::noinline]] void mainThreadWaitsForever() {
    for (;;) pause();
}

int main() {
    std::thread second(secondThreadWaitsForever);
    mainThreadWaitsForever();
}
