#pragma once
// The host machine runs the same nexus over hooks its tests fill.
#include "i386/include/nexusvar.h"
