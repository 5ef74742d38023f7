#include "platform/heapTuning.h"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

bool mergeFreedSmallBlocks() {
#if defined(__GLIBC__)
    // A maximum of 0 for the "fast" size classes turns them off.
    return mallopt(M_MXFAST, 0) == 1;
#else
    return false;
#endif
}

}  // namespace platform
