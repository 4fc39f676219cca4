#include "childpipe.h"
