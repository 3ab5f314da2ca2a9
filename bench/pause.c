/* The same steps as Untitled1 in plain C: the yardstick for start-up cost. */
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    fputs("YOU WIN!\n", stdout);
    fflush(stdout);
    system("PAUSE");
    return 0;
}
