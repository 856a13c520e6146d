/* Waits until a signal ends it, whatever its name and arguments: the tests
   run copies of it as processes of any name (testsupport.h, NamedProgram). */
#include <unistd.h>

int main(void)
{
    for (;;)
        pause();
}
