// The meeting point of the CoS questions (net/cos/cos_engines.h).

#include "net/cos/cos_engines.h"

namespace kernel {

const cos_engine_ops *cos_engines;
void (*cos_capabilities_answer)(uint32_t token, uint32_t value);

} // namespace kernel
