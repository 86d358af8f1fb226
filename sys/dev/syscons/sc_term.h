// Terminal emulators: every screen interprets its output through one,
// chosen by name from this registry.
#pragma once

#include "dev/syscons/sc_screen.h"
#include "sys/linker_set.h"

namespace kernel {

struct thread;
struct tty;

struct sc_term_sw {
	sc_term_sw *te_next;
	sc_term_sw **te_prev;		// the link pointing at this entry
	const char *te_name;
	const char *te_desc;
	const char *te_renderer;	// "*" for any
	size_t te_size;			// of its state for each screen
	int te_refcount;		// screens using it
	int (*te_init)(sc_screen *scp, void **tcp, int code);	// code 0 cold, 1 warm
	int (*te_term)(sc_screen *scp, void **tcp);
	void (*te_puts)(sc_screen *scp, const u_char *buf, int len);
	// ENOIOCTL when not handled.
	int (*te_ioctl)(sc_screen *scp, tty *tp, u_long cmd, void *data, int flag, thread *td);
	int (*te_reset)(sc_screen *scp, int code);
	void (*te_default_attr)(sc_screen *scp, int norm, int rev);
	void (*te_clear)(sc_screen *scp);
	void (*te_notify)(sc_screen *scp, int event);
	// Non-zero when the key was consumed.
	int (*te_input)(sc_screen *scp, int c, tty *tp);
};

int sc_term_add(sc_term_sw *sw);
int sc_term_remove(sc_term_sw *sw);
// The emulator of that name ("*" any); with nothing registered, the ones
// compiled in.
sc_term_sw *sc_term_match(const char *name);
// The n-th registered emulator, from 1; null beyond the list.
sc_term_sw *sc_term_match_by_number(int n);

} // namespace kernel

SET_DECLARE(scterm_set, ::kernel::sc_term_sw);
