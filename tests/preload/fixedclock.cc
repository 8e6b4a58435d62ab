// Test fixture: a library preloaded into a program to fix its clock and process number, so that
// every run seeds the random generator alike and draws the same frames, and the frame-rate line
// stays "FPS: (accumulating...)".
#include <sys/time.h>
#include <unistd.h>

// Every caller passes a time value (the C library declares it never null).
extern "C" int gettimeofday(struct timeval *tv, void *) {
    tv->tv_sec = 1000000000;
    tv->tv_usec = 0;
    return 0;
}

extern "C" pid_t getpid(void) {
    return 4242;
}
