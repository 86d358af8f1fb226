// The IPsec computation module's pointer (see ipsec_module.h).

#include "netkey/ipsec_module.h"

namespace kernel {

const ipsec_module_ops *ipsec_module_vector;

} // namespace kernel
