// The hook record through which the peers build generic-configuration
// messages for the backup.

#include "ifjournal/ifs_gencfg_records.h"

namespace kernel {

const rts_gencfg_re_ops *rts_gencfg_re_hooks;

} // namespace kernel
