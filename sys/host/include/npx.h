#pragma once
// The host machine shares the floating-point interface (npxdrop only).
#include "i386/include/npx.h"
