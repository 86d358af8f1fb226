#pragma once
// The host machine shares the i386 record layouts.
#include "i386/include/memsize.h"
