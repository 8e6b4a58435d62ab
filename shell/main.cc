// The process entry of both programs.
#include "shell/kalimo.h"

int main(int argc, char **argv) {
    return kalimo_main(argc, argv);
}
