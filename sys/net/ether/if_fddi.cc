// The FDDI medium the families reach (if_fddi.h).

#include "net/ether/if_fddi.h"

namespace kernel {

const fddi_link_ops *fddi_link = nullptr;

} // namespace kernel
