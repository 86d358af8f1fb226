// Watchpoints by page protection (100 ranges), and the commands for them
// and for the debug-register watchpoints.

#include "ddb/ddb.h"
#include "sys/systm.h"
#include "machine/param.h"
#include "vm/pmap.h"

namespace kernel {

namespace {

// Keeps a list of watched address ranges and makes their pages read-only so that writes to them
// fault. Records come from a fixed table, with deleted ones reused through a free list. Setting a
// range only records it and clears db_watchpoints_inserted; db_set_watchpoints later applies the
// protection and sets the flag again. The hardware commands bypass this list and go straight to
// the machine layer.
constexpr int NWATCHPOINTS = 100;

struct db_watchpoint {
	void *map;
	db_addr_t loaddr;
	db_addr_t hiaddr;	// exclusive
	db_watchpoint *link;
};

db_watchpoint db_watch_table[NWATCHPOINTS];
db_watchpoint *db_next_free_watchpoint = &db_watch_table[0];
db_watchpoint *db_free_watchpoints;
db_watchpoint *db_watchpoint_list;
// True while nothing waits to be applied, which holds at the start because the list is empty.
bool db_watchpoints_inserted = true;

// Takes the most recently freed record, else the next untouched table entry; null when all 100 are
// in use.
db_watchpoint *
db_watchpoint_alloc()
{
	db_watchpoint *watch = db_free_watchpoints;
	if (watch != nullptr) {
		db_free_watchpoints = watch->link;
		return watch;
	}
	if (db_next_free_watchpoint == &db_watch_table[NWATCHPOINTS]) {
		db_printf("All watchpoints used.\n");
		return nullptr;
	}
	return db_next_free_watchpoint++;
}

void
db_set_watchpoint(void *map, db_addr_t addr, db_expr_t size)
{
	if (map == nullptr) {
		db_printf("No map.\n");
		return;
	}
	for (db_watchpoint *w = db_watchpoint_list; w != nullptr; w = w->link) {
		// Only an identical range counts as a duplicate; overlapping ranges are accepted.
		if (w->map == map && w->loaddr == addr && w->hiaddr == addr + db_addr_t(size)) {
			db_printf("Already set.\n");
			return;
		}
	}
	db_watchpoint *watch = db_watchpoint_alloc();
	if (watch == nullptr) {
		db_printf("Too many watchpoints.\n");
		return;
	}
	watch->map = map;
	watch->loaddr = addr;
	watch->hiaddr = addr + db_addr_t(size);
	watch->link = db_watchpoint_list;
	db_watchpoint_list = watch;
	db_watchpoints_inserted = false;
}

// Any address inside a range selects it, and the newest match goes first because new records are
// put at the head.
void
db_delete_watchpoint(void *map, db_addr_t addr)
{
	db_watchpoint **prev;
	db_watchpoint *watch;
	for (prev = &db_watchpoint_list; (watch = *prev) != nullptr; prev = &watch->link) {
		if (watch->map == map && watch->loaddr <= addr && addr < watch->hiaddr) {
			*prev = watch->link;
			// The link is reused for the free list, so the record must be unhooked from the active
			// list before this.
			watch->link = db_free_watchpoints;
			db_free_watchpoints = watch;
			return;
		}
	}
	db_printf("Not set.\n");
}

} // namespace

void
db_watchpoints_reset()
{
	bzero(db_watch_table, sizeof(db_watch_table));
	db_next_free_watchpoint = &db_watch_table[0];
	db_free_watchpoints = nullptr;
	db_watchpoint_list = nullptr;
	db_watchpoints_inserted = true;
}

void
db_set_watchpoints()
{
	if (db_watchpoints_inserted)
		return;
	// Protection works on whole pages: with 4096-byte pages, 4 bytes at 0x1ffe end at 0x2002, so
	// 0x1000 to 0x3000 becomes read-only.
	for (db_watchpoint *w = db_watchpoint_list; w != nullptr; w = w->link)
		pmap_protect(kernel_pmap, trunc_page(w->loaddr), round_page(w->hiaddr),
		    VM_PROT_READ);
	db_watchpoints_inserted = true;
}

void
db_clear_watchpoints()
{
	// Only marks the list as not applied, so the next db_set_watchpoints protects the pages again.
	db_watchpoints_inserted = false;
}

void
db_listwatch_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	if (db_watchpoint_list == nullptr) {
		db_printf("No watchpoints set\n");
	} else {
		db_printf(" Map        Address  Size\n");
		for (db_watchpoint *w = db_watchpoint_list; w != nullptr; w = w->link)
			db_printf("%s%8p  %8lx  %lx\n", "*", w->map, (unsigned long)w->loaddr,
			    (unsigned long)(w->hiaddr - w->loaddr));
	}
	db_md_list_watchpoints();
}

DB_SHOW_COMMAND(watches, db_show_watches);
static void
db_show_watches(db_expr_t addr, bool have_addr, db_expr_t count, const char *modif)
{
	db_listwatch_cmd(addr, have_addr, count, modif);
}

void
db_deletewatch_cmd(db_expr_t addr, bool, db_expr_t, const char *)
{
	db_delete_watchpoint(kernel_pmap, db_addr_t(addr));
}

void
db_watchpoint_cmd(db_expr_t addr, bool, db_expr_t, const char *)
{
	db_expr_t size;
	// Without a size expression the range is 4 bytes long.
	if (!db_expression(&size))
		size = 4;
	db_skip_to_eol();
	db_set_watchpoint(kernel_pmap, db_addr_t(addr), size);
}

void
db_hwatchpoint_cmd(db_expr_t addr, bool, db_expr_t count, const char *)
{
	// Here count is the size in bytes, and a negative one becomes 4.
	if (count < 0)
		count = 4;
	if (db_md_set_watchpoint(addr, count) < 0)
		db_printf("hardware watchpoint could not be set\n");
}

void
db_deletehwatch_cmd(db_expr_t addr, bool, db_expr_t count, const char *)
{
	if (count < 0)
		count = 4;
	if (db_md_clr_watchpoint(addr, count) < 0)
		db_printf("hardware watchpoint could not be deleted\n");
}

} // namespace kernel
