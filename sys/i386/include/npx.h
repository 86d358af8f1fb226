#pragma once
// The x87 floating-point unit with lazy switching: the unit holds the
// state of at most one thread (fpcurthread); any other thread traps on its
// first FPU instruction (device not available) and the state is swapped
// then. Saves and restores use FNSAVE/FRSTOR.

#include "sys/types.h"

namespace kernel {

struct thread;

enum : int { NPX_CONTROL_DEFAULT = 0x127f };
enum : int { NPX_FORMAT_NONE = 0x10000, NPX_FORMAT_387 = 0x10001 };
enum : int { NPX_OWN_NONE = 0x20000, NPX_OWN_LIVE = 0x20001, NPX_OWN_SAVED = 0x20002 };

extern int npx_exists;
extern int npx_ex16;	// exceptions arrive as exception 16
extern int npx_irq13;	// exceptions arrive on IRQ 13
extern int hw_float;
extern int npx_intrs_while_probing;
extern int err_count;	// repeated first uses by the owner

// The IRQ 13 handler of an external unit.
void npx_intr(void *);
void npxinit(u_short control);
void npxsave(void *area);
void npxexit(thread *td);
int npxdna();
int npxtrap();
void npxdrop();
int npxformat();
int npxgetregs(thread *td, void *area);
void npxsetregs(thread *td, const void *area);
// The signal code of an FPU status word under a control word's masks.
int npx_fpe_code(u_short status, u_short control);

} // namespace kernel
