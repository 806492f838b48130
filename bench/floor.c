/* The floor for any program on the C library: one write(2) of the twelve bytes, then exit. */
#include <unistd.h>

int main(void)
{
    return write(1, "hello world\n", 12) == 12 ? 0 : 1;
}
