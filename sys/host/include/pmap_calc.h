#pragma once
// The host machine shares the i386 entry format and layout arithmetic.
#include "i386/include/pmap_calc.h"
