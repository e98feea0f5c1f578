// Must fail to compile with the driver flags: driver code may not use hosted headers.
#include <stdio.h>
int Dummy() { return 0; }
