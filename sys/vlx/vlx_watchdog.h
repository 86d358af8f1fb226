#pragma once
// The board watchdogs: the framework that installs the board's dogreset
// and asks the board about watchdog NMIs, and the hardware timers of the
// PC platform and the older boards. Every variant also runs the soft
// countdown (soft_dogreset), so a board whose timer is missing still
// panics when the kernel stops patting.

#include "sys/types.h"

namespace kernel {

// One row of a board's period table: the first row whose limit is
// greater than the period asked for gives the hardware code.
struct dog_delay {
	uint32_t limit;	// seconds
	uint32_t code;
};
static_assert(sizeof(dog_delay) == 8);

extern const dog_delay cpvdelay[];
extern const dog_delay tekdelay[];
extern const dog_delay forcedelay[];
extern const dog_delay kon_wdog_duration[];

// The code of the first row whose limit exceeds period; the last row's
// when none does.
uint32_t dog_delay_code(const dog_delay *table, int period);

// The value of debug.induce_watchdog_timeout.
extern int induce_watchdog_timeout;

// Installs the board's watchdog and arms it (disarms it on a single-user
// boot). Called by machine initialisation right after identification.
void vlx_dog_drvinit();

// PC platform: the second 8254.
void ulvar_dog_drvinit();
void i8254_dogreset(int n);

// RE-Kasso.
void re_kasso_dog_drvinit();
void re_kasso_dogreset(int n);

// RE-Lumet, RE-Fimbel.
void re_lumet_dog_drvinit();
void re_lumet_dogreset(int n);
int re_lumet_panic_on_wdog_timeout(int *fired);
int re_fimbel_panic_on_wdog_timeout(int *fired);

// RE-Varne, RE-Dossa.
void re_varne_dog_drvinit();
void re_varne_dogreset(int n);
int re_varne_panic_on_wdog_timeout(int *fired);

// The RE-Morvel family.
void re_morvel_dog_drvinit();
void re_morvel_dogreset(int n);
int re_morvel_panic_on_wdog_timeout(int *fired);

// Forgets the once-only state of the variants (the RE-Varne's first -2).
void vlx_dog_reset_state();

} // namespace kernel
