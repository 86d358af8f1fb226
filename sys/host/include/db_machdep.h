#pragma once
// The host machine shares the i386 debug-register view.
#include "i386/include/db_machdep.h"
