// Host builds have no device memory: tests install their own mapping.

#include "dev/ixp/pfpc_card.h"

namespace kernel {

void *(*pfpc_mapdev)(uint32_t, uint32_t);
void (*pfpc_unmapdev)(void *, uint32_t);

} // namespace kernel
