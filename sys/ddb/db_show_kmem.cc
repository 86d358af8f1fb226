// "show malloc" and "show uma": the kernel allocator's per-type counts and
// the zone allocator's per-zone counts, printed by their own subsystems.

#include "ddb/ddb.h"
#include "sys/malloc.h"
#include "vm/uma_stats.h"

namespace kernel {

DB_SHOW_COMMAND(malloc, db_show_malloc_cmd);
static void
db_show_malloc_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	db_show_malloc();
}

DB_SHOW_COMMAND(uma, db_show_uma_cmd);
static void
db_show_uma_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	db_show_uma();
}

} // namespace kernel
