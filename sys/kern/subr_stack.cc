// Stack-trace records.

#include "sys/linker.h"
#include "sys/malloc.h"
#include "sys/stack.h"
#include "sys/systm.h"

namespace kernel {

// Keeps records of up to STACK_MAX program counters, filled in order by stack_put and printed by
// stack_print with the nearest symbol from the linker. A record from stack_create is heap memory,
// to be released with stack_destroy.
MALLOC_DEFINE(M_STACK, "stack", "Stack Traces");

stack *
stack_create()
{
	return static_cast<stack *>(malloc(sizeof(stack), M_STACK, M_WAITOK | M_ZERO));
}

void
stack_destroy(stack *st)
{
	free(st, M_STACK);
}

// A full record is left unchanged and -1 returned, which stack_save_frames takes as the end of its
// walk.
int
stack_put(stack *st, vm_offset_t pc)
{
	if (st->depth < STACK_MAX) {
		st->pcs[st->depth++] = pc;
		return 0;
	}
	return -1;
}

void
stack_copy(const stack *src, stack *dst)
{
	bcopy(src, dst, sizeof(*dst));
}

void
stack_zero(stack *st)
{
	bzero(st, sizeof(*st));
}

// The kernel linker knows the kernel's symbols and every loaded module's.
void
stack_symbol(vm_offset_t pc, const char **name, long *offset)
{
	c_linker_sym_t sym;
	linker_symval_t val;
	long diff;
	// Either lookup may fail; the caller still gets a printable name and offset 0.
	if (linker_ddb_search_symbol(reinterpret_cast<caddr_t>(pc), &sym, &diff) == 0 &&
	    linker_ddb_symbol_values(sym, &val) == 0 && val.name != nullptr) {
		*name = val.name;
		*offset = diff;
		return;
	}
	*name = "Unknown func";
	*offset = 0;
}

void
stack_print(const stack *st)
{
	for (int i = 0; i < st->depth; i++) {
		const char *name;
		long offset;
		stack_symbol(st->pcs[i], &name, &offset);
		printf("#%d %p at %s+%#lx\n", i, reinterpret_cast<void *>(st->pcs[i]), name,
		    offset);
	}
}

} // namespace kernel
