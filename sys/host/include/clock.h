#pragma once
// The host machine shares the clock arithmetic.
#include "i386/include/clock.h"
