/* Built into the programs of the 0.1 header: they must see that header, not today's. */
#include <korvane/korvane.h>

#if KORVANE_VERSION_MAJOR != 0 || KORVANE_VERSION_MINOR != 1
#error "built against another header than the copy of 0.1"
#endif
