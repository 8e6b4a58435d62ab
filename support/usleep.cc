// A plain sleep: a select() with no descriptors and the given time-out.
#include "support/usleep.h"

#include <sys/select.h>

void kalimo_usleep(unsigned long usecs) {
    struct timeval tv;
    tv.tv_sec = time_t(usecs / 1000000);
    tv.tv_usec = suseconds_t(usecs % 1000000);
    select(0, nullptr, nullptr, nullptr, &tv);
}
