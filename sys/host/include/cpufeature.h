#pragma once
// The host machine reads the same processor feature words.
#include "i386/include/cpufeature.h"
