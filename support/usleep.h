// The frame sleep: a select() with no descriptors.
#pragma once

void kalimo_usleep(unsigned long usecs);
