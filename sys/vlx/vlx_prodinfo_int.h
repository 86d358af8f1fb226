#pragma once
// The steps product identification shares between its two files.

#include "sys/types.h"

namespace kernel {

// Product type and its model text; slot id too unless slot is -1.
void prodinfo_set(int type, int slot);
void prodinfo_set_model(const char *text);
// The product limits; lcc -1 keeps the LCC count.
void prodinfo_set_limits(int chassis, int router, int lcc, int pfe_per_fpc);
// plain, or kvr on a KVR kernel.
int prodinfo_kvr(int plain, int kvr);
// The KVR product type of a branch-router type (16 -> 24, ...), else the
// type itself.
int kvr_type_of(int type);
// The TNP chassis id of this system.
void prodinfo_set_chassis_id(uint32_t id);

} // namespace kernel
