// The ISA interface's method descriptor: a bus without a plug-and-play
// matcher answers that nothing matches.

#include "sys/errno.h"
#include "isa/isavar.h"

namespace kernel {

static kobj_method isa_pnp_probe_default = {&isa_pnp_probe_desc,
    reinterpret_cast<kobjop_t>(reinterpret_cast<void (*)()>(kobj_error_method))};
kobjop_desc isa_pnp_probe_desc = {0, &isa_pnp_probe_default};

} // namespace kernel
