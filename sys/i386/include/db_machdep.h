#pragma once
// The debug registers as the debuggers see them.

#include "sys/types.h"

namespace kernel {

struct dbreg {
	uint32_t dr[8];
};

enum : int { DBREG_DR7_EXEC = 0, DBREG_DR7_WRONLY = 1, DBREG_DR7_RDWR = 3 };

// The hardware registers (dr4 and dr5 read as 0).
uint32_t db_dr_read(int n);
void db_dr_write(int n, uint32_t v);
void fill_dbregs_current(dbreg *regs);
void set_dbregs_current(const dbreg *regs);
// Slot -1 picks a free one; returns the slot or -1.
int i386_set_watch(int watchnum, unsigned int watchaddr, int size, int access, dbreg *d);
int i386_clr_watch(int watchnum, dbreg *d);

} // namespace kernel
