#pragma once
// Host machine parameters: the same as the i386 kernel's, so that portable
// code computes the same figures in tests.
#include "i386/include/param.h"
