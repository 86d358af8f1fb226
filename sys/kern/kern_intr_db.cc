// The debugger's views of interrupt events: "show intr" lists every event
// (with "v" its handlers too, with "a" also the events without handlers).

#include "ddb/ddb.h"
#include "sys/interrupt.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Prints " {A, B}" for the names whose condition holds, nothing when none.
void
db_print_flag_names(const char *const *names, const bool *set, int n)
{
	bool any = false;
	for (int i = 0; i < n; i++) {
		if (!set[i])
			continue;
		db_printf("%s%s", any ? ", " : " {", names[i]);
		any = true;
	}
	if (any)
		db_printf("}");
}

const char *
db_intr_pri_name(u_int pri)
{
	switch (pri) {
	case PI_REALTIME:
		return "CLK ";
	case PI_AV:
		return "AV  ";
	case PI_TTYHIGH:
	case PI_TTYLOW:
		return "TTY ";
	case PI_TAPE:
		return "TAPE";
	case PI_NET:
		return "NET ";
	case PI_DISK:
	case PI_DISKLOW:
		return "DISK";
	case PI_DULL:
		return "DULL";
	default:
		return pri >= u_int(PI_SOFT) ? "SWI " : nullptr;
	}
}

} // namespace

void
db_dump_intrhand(intr_handler *ih)
{
	db_printf("\t%-10s ", ih->ih_name);
	if (const char *pri = db_intr_pri_name(ih->ih_pri))
		db_printf("%s", pri);
	else
		db_printf("%4u", u_int(ih->ih_pri));
	db_printf(" ");
	db_printsym(db_expr_t(uintptr_t(ih->ih_handler)), DB_STGY_PROC);
	db_printf("(%p)", ih->ih_argument);
	static const char *const names[] = {"FAST", "EXCL", "ENTROPY", "DEAD", "MPSAFE", "NEED"};
	const bool set[] = {(ih->ih_flags & IH_FAST) != 0, (ih->ih_flags & IH_EXCLUSIVE) != 0,
	    (ih->ih_flags & IH_ENTROPY) != 0, (ih->ih_flags & IH_DEAD) != 0,
	    (ih->ih_flags & IH_MPSAFE) != 0, ih->ih_need != 0};
	db_print_flag_names(names, set, 6);
	db_printf("\n");
}

void
db_dump_intr_event(intr_event *ie, int handlers)
{
	db_printf("%s ", ie->ie_fullname);
	intr_thread *it = ie->ie_thread;
	if (it != nullptr && it->it_thread != nullptr)
		db_printf("(pid %d)", int(it->it_thread->td_proc->p_pid));
	else
		db_printf("(no thread)");
	static const char *const names[] = {"SOFT", "ENTROPY", "ADDING_THREAD", "NEED"};
	const bool set[] = {(ie->ie_flags & IE_SOFT) != 0, (ie->ie_flags & IE_ENTROPY) != 0,
	    (ie->ie_flags & IE_ADDING_THREAD) != 0, it != nullptr && it->it_need != 0};
	db_print_flag_names(names, set, 4);
	db_printf("\n");
	if (handlers)
		for (intr_handler *ih = ie->ie_handlers.first(); ih != nullptr;
		    ih = decltype(ie->ie_handlers)::next(ih))
			db_dump_intrhand(ih);
}

DB_SHOW_COMMAND(intr, db_show_intr);
static void
db_show_intr(db_expr_t, bool, db_expr_t, const char *modif)
{
	bool verbose = strchr(modif, 'v') != nullptr;
	bool all = strchr(modif, 'a') != nullptr;
	int quit = 0;
	db_setup_paging(db_simple_pager, &quit, db_lines_per_page);
	for (intr_event *ie = event_list.first(); ie != nullptr && !quit;
	    ie = event_list_t::next(ie)) {
		if (ie->ie_handlers.empty() && !all)
			continue;
		db_dump_intr_event(ie, verbose);
	}
}

} // namespace kernel
