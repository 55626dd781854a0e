// Stands for a sender in process listings: does nothing until a signal ends it.
#include <unistd.h>

int main() {
    for (;;) ::pause();
}
