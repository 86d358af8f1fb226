#pragma once
// The host machine shares the MP table parser.
#include "i386/include/mptable.h"
