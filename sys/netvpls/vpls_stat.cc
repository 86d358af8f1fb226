// The VPLS event counters.

#include "netvpls/vpls_stat.h"

namespace kernel {

vpls_stat_rec vpls_stat;

} // namespace kernel
