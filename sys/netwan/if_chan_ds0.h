#pragma once
// The NxDS0 module: its "ds-" creator and registration. A device add:
// EINVAL for a request without media record, a bad slot or a port type
// it does not serve; ENOMEM; the configuration's error; nothing left
// behind on failure.

#include "sys/types.h"

namespace kernel {

struct ifd;

[[nodiscard]] int if_pfe_nxds0_ifd_add(ifd *existing, int op, int namelen, const char *name,
    const void *rq, ifd **out);
[[nodiscard]] int if_pfe_nxds0_attach();

} // namespace kernel
