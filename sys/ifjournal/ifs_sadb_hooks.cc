// The hook record through which the peers build SA messages.

#include "ifjournal/ifs_sadb_records.h"

namespace kernel {

const rts_sadb_re_ops *rts_sadb_re_hooks;

} // namespace kernel
