// An include that walks around the include roots.
#include "../../../sim/clock.h"
