#pragma once
// The host machine shares the interrupt-source layer.
#include "i386/include/intr_machdep.h"
