#pragma once
// The host machine shares the APIC records and encodings.
#include "i386/include/apicvar.h"
