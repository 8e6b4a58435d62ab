// A plain sleep: a select() with no descriptors. The run loop waits on its platform instead.
#pragma once

void kalimo_usleep(unsigned long usecs);
