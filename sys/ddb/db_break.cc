// Software breakpoints: a table of 100 with hit counts, inserted only
// while the machine runs.

#include "ddb/ddb.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int NBREAKPOINTS = 100;
constexpr uint8_t BKPT_INST = 0xcc;

// An entry moves between two lists through link: db_breakpoint_list while it is set,
// db_free_breakpoints after deletion. init_count is the reload value and count the hits left
// before a stop. bkpt_inst holds the displaced code byte and is meaningful just while breakpoints
// are inserted.
struct db_breakpoint {
	void *map;
	db_addr_t address;
	int init_count;
	int count;
	int flags;
	uint32_t bkpt_inst;
	db_breakpoint *link;
};

db_breakpoint db_break_table[NBREAKPOINTS];
db_breakpoint *db_next_free_breakpoint = &db_break_table[0];
db_breakpoint *db_free_breakpoints;
db_breakpoint *db_breakpoint_list;
// Starts true with an empty list, so the first db_clear_breakpoints has nothing to restore and
// turns it false; after that db_set_breakpoints can do its work.
bool db_breakpoints_inserted = true;
// The kernel's address space: the only one breakpoints go into.
char db_kernel_map;

// Reuses deleted entries first, then takes table slots in order, and returns nullptr when both run
// out. A reused entry still holds its old fields, so the caller must fill them in.
db_breakpoint *
db_breakpoint_alloc()
{
	db_breakpoint *bkpt = db_free_breakpoints;
	if (bkpt != nullptr) {
		db_free_breakpoints = bkpt->link;
		return bkpt;
	}
	if (db_next_free_breakpoint == &db_break_table[NBREAKPOINTS]) {
		db_printf("All breakpoints used.\n");
		return nullptr;
	}
	return db_next_free_breakpoint++;
}

db_breakpoint *
db_find_breakpoint(db_addr_t addr)
{
	for (db_breakpoint *bkpt = db_breakpoint_list; bkpt != nullptr; bkpt = bkpt->link)
		if (bkpt->address == addr)
			return bkpt;
	return nullptr;
}

void
db_set_breakpoint(db_addr_t addr, int count)
{
	// One entry per address: a second would save the first one's 0xcc as the original code byte,
	// and the real byte would be lost on restore.
	if (db_find_breakpoint(addr) != nullptr) {
		db_printf("Already set.\n");
		return;
	}
	db_breakpoint *bkpt = db_breakpoint_alloc();
	if (bkpt == nullptr) {
		db_printf("Too many breakpoints.\n");
		return;
	}
	bkpt->map = &db_kernel_map;
	bkpt->address = addr;
	bkpt->flags = 0;
	bkpt->init_count = count;
	bkpt->count = count;
	bkpt->link = db_breakpoint_list;
	db_breakpoint_list = bkpt;
}

// Walks by pointer to the previous link, so the list head needs no special case. Code memory is
// not touched here, so the breakpoints must be cleared first or the 0xcc stays behind with no
// entry to undo it.
void
db_delete_breakpoint(db_addr_t addr)
{
	db_breakpoint **prev;
	db_breakpoint *bkpt;
	for (prev = &db_breakpoint_list; (bkpt = *prev) != nullptr; prev = &bkpt->link) {
		if (bkpt->address == addr) {
			*prev = bkpt->link;
			bkpt->link = db_free_breakpoints;
			db_free_breakpoints = bkpt;
			return;
		}
	}
	db_printf("Not set.\n");
}

} // namespace

void
db_set_breakpoints()
{
	if (db_breakpoints_inserted)
		return;
	for (db_breakpoint *bkpt = db_breakpoint_list; bkpt != nullptr; bkpt = bkpt->link) {
		// The original byte must be read before the write. The flag test above stops a second call
		// from reading back 0xcc as the original.
		bkpt->bkpt_inst = uint32_t(db_get_value(bkpt->address, 1, false));
		db_put_value(bkpt->address, 1, BKPT_INST);
	}
	db_breakpoints_inserted = true;
}

void
db_clear_breakpoints()
{
	if (!db_breakpoints_inserted)
		return;
	for (db_breakpoint *bkpt = db_breakpoint_list; bkpt != nullptr; bkpt = bkpt->link)
		db_put_value(bkpt->address, 1, db_expr_t(bkpt->bkpt_inst));
	db_breakpoints_inserted = false;
}

// Run control asks: a breakpoint of ours at addr? Counts the hit and says
// whether it stops.
int db_breakpoint_hit(db_addr_t addr, bool *found);
int
db_breakpoint_hit(db_addr_t addr, bool *found)
{
	db_breakpoint *bkpt = db_find_breakpoint(addr);
	*found = bkpt != nullptr;
	if (bkpt == nullptr)
		return 0;
	// With a count of 3, the first two hits return 0; the third brings count to 0, reloads 3 and
	// returns 1.
	if (--bkpt->count == 0) {
		bkpt->count = bkpt->init_count;
		return 1;
	}
	return 0;
}

bool db_breakpoint_at(db_addr_t addr);
bool
db_breakpoint_at(db_addr_t addr)
{
	return db_find_breakpoint(addr) != nullptr;
}

// Forgets the whole table without writing to code memory, and returns to the starting state,
// including the inserted flag.
void
db_breakpoints_reset()
{
	bzero(db_break_table, sizeof(db_break_table));
	db_next_free_breakpoint = &db_break_table[0];
	db_free_breakpoints = nullptr;
	db_breakpoint_list = nullptr;
	db_breakpoints_inserted = true;
}

void
db_delete_cmd(db_expr_t addr, bool, db_expr_t, const char *)
{
	db_delete_breakpoint(db_addr_t(addr));
}

void
db_breakpoint_cmd(db_expr_t addr, bool, db_expr_t count, const char *)
{
	// db_command passes -1 when no count was typed; 1 makes every hit stop.
	if (count == -1)
		count = 1;
	db_set_breakpoint(db_addr_t(addr), count);
}

void
db_listbreak_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	if (db_breakpoint_list == nullptr) {
		db_printf("No breakpoints set\n");
		return;
	}
	db_printf(" Map      Count    Address\n");
	for (db_breakpoint *bkpt = db_breakpoint_list; bkpt != nullptr; bkpt = bkpt->link) {
		db_printf("%s%8p %5d    ", "*", bkpt->map, bkpt->init_count);
		db_printsym(db_expr_t(bkpt->address), DB_STGY_PROC);
		db_printf("\n");
	}
}

} // namespace kernel
