// Interrupt sources: registration, handlers, dispatch and the counters
// behind hw.intrcnt and hw.intrnames.

#include "ddb/ddb.h"
#include "sys/interrupt.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "machine/intr_machdep.h"

namespace kernel {

// Keeps a table from IRQ number to interrupt source and runs a source's handlers when its
// interrupt arrives. A controller driver files its sources with intr_register_source;
// intr_add_handler then attaches handlers and switches the source on, and intr_execute_handlers
// takes over from the low-level dispatch with the source and the trap frame. Counters are handed
// out in order from intrcnt, and the name of counter i sits in slot i of intrnames.
// intr_table_lock covers handing out counters and filling the table, so intr_init must run before
// either.
u_int intrcnt[INTRCNT_COUNT];
char intrnames[INTRCNT_COUNT * (MAXCOMLEN_INTR + 1)];
int intrcnt_index;
volatile int clkintr_pending;
mtx intr_table_lock;
mtx icu_lock;

SYSCTL_OPAQUE(_hw, OID_AUTO, intrnames, CTLFLAG_RD, intrnames, sizeof(intrnames), "",
    "Interrupt Names");
SYSCTL_OPAQUE(_hw, OID_AUTO, intrcnt, CTLFLAG_RD, intrcnt, sizeof(intrcnt), "",
    "Interrupt Counts");

namespace {

intsrc *interrupt_sources[NUM_IO_INTS];

// Blank-padded to the width, cut when longer.
void
intrcnt_setname(const char *name, int index)
{
	// The slots have a fixed stride, terminator included, so slot n belongs to intrcnt[n].
	char *slot = intrnames + (MAXCOMLEN_INTR + 1) * index;
	snprintf(slot, MAXCOMLEN_INTR + 1, "%-*s", int(MAXCOMLEN_INTR), name);
}

void
intrcnt_updatename(intsrc *is)
{
	intrcnt_setname(is->is_event->ie_fullname, int(is->is_index));
}

// Called with intr_table_lock held.
void
intrcnt_register(intsrc *is)
{
	char straystr[MAXCOMLEN_INTR + 1];
	// A source takes two neighbouring counters, the second for strays. With intrcnt_index at 1,
	// the source gets 1 and 2 and leaves the index at 3.
	is->is_index = u_int(intrcnt_index);
	intrcnt_index += 2;
	snprintf(straystr, sizeof(straystr), "stray irq%d", is->is_pic->pic_vector(is));
	intrcnt_updatename(is);
	is->is_count = &intrcnt[is->is_index];
	intrcnt_setname(straystr, int(is->is_index) + 1);
	is->is_straycount = &intrcnt[is->is_index + 1];
}

bool
vector_ok(int vector)
{
	return vector >= 0 && vector < NUM_IO_INTS;
}

} // namespace

void
intr_init(void *)
{
	intrcnt_setname("???", 0);
	intrcnt_index = 1;
	mtx_init(&intr_table_lock, "intr table", nullptr, MTX_SPIN);
}
SYSINIT(intr_init, SI_SUB_INTR, SI_ORDER_FIRST, intr_init, nullptr);

int
intr_register_source(intsrc *isrc)
{
	int vector = isrc->is_pic->pic_vector(isrc);
	if (!vector_ok(vector))
		return EINVAL;
	if (interrupt_sources[vector] != nullptr)
		return EEXIST;
	intr_event *ie;
	// The event is created before the spin lock is taken because creating it may allocate memory.
	// The table can change meanwhile, so the slot is tested again under the lock, and the event is
	// destroyed if the slot or the counters are gone.
	int error = intr_event_create(&ie, isrc, 0,
	    reinterpret_cast<void (*)(void *)>(isrc->is_pic->pic_enable_source), "irq%d:", vector);
	if (error)
		return error;
	mtx_lock_spin(&intr_table_lock);
	if (interrupt_sources[vector] != nullptr || intrcnt_index + 2 > INTRCNT_COUNT) {
		bool taken = interrupt_sources[vector] != nullptr;
		mtx_unlock_spin(&intr_table_lock);
		(void)intr_event_destroy(ie);
		return taken ? EEXIST : ENOSPC;
	}
	isrc->is_event = ie;
	intrcnt_register(isrc);
	interrupt_sources[vector] = isrc;
	isrc->is_enabled = 0;
	mtx_unlock_spin(&intr_table_lock);
	return 0;
}

intsrc *
intr_lookup_source(int vector)
{
	// The table is read without the lock; an entry, once filled, is neither cleared nor replaced.
	// Numbers out of range, negative ones included, give nullptr.
	return vector_ok(vector) ? interrupt_sources[vector] : nullptr;
}

int
intr_add_handler(const char *name, int vector, void (*handler)(void *), void *arg, int flags,
    void **cookiep)
{
	intsrc *isrc = intr_lookup_source(vector);
	if (isrc == nullptr)
		return EINVAL;
	int error = intr_event_add_handler(isrc->is_event, name, handler, arg,
	    intr_priority(flags), flags, cookiep);
	if (error)
		return error;
	intrcnt_updatename(isrc);
	mtx_lock_spin(&intr_table_lock);
	// is_enabled is not cleared again, so pic_enable_intr runs for the first handler only. It
	// comes before pic_enable_source because an I/O APIC pin ignores an enable while it has no IDT
	// vector.
	bool first = !isrc->is_enabled;
	isrc->is_enabled = 1;
	mtx_unlock_spin(&intr_table_lock);
	if (first)
		isrc->is_pic->pic_enable_intr(isrc);
	isrc->is_pic->pic_enable_source(isrc);
	return 0;
}

int
intr_remove_handler(void *cookie)
{
	return intr_event_remove_handler(cookie);
}

int
intr_config_intr(int vector, intr_trigger trig, intr_polarity pol)
{
	intsrc *isrc = intr_lookup_source(vector);
	if (isrc == nullptr)
		return EINVAL;
	return isrc->is_pic->pic_config_intr(isrc, trig, pol);
}

void
intr_execute_handlers(intsrc *isrc, trapframe *frame)
{
	(*isrc->is_count)++;
	PCPU_PTR(cnt)->v_intr++;
	intr_event *ie = isrc->is_event;
	int vector = isrc->is_pic->pic_vector(isrc);
	if (vector == 0)
		clkintr_pending = 1;

	if (ie == nullptr || ie->ie_handlers.empty()) {
		// No handler will quiet the device, so the controller is told to disable the source as
		// well as acknowledge it. Strays 1 to 4 are logged one by one, the 5th announces the
		// silence, and from the 6th on just the counter moves.
		isrc->is_pic->pic_disable_source(isrc, PIC_EOI);
		u_int strays = ++(*isrc->is_straycount);
		if (strays <= 4)
			kern_log(LOG_ERR, "stray irq%d\n", vector);
		else if (strays == 5)
			kern_log(LOG_CRIT, "too many stray irq %d's: not logging anymore\n", vector);
		return;
	}

	thread *td = curthread;
	td->td_intr_nesting_level++;
	critical_enter();
	// Fast handlers run right here. One handler without IH_FAST is enough to need the event's
	// thread, which is scheduled after the controller is acknowledged and the critical section is
	// left.
	bool thread_needed = false;
	for (intr_handler *ih = ie->ie_handlers.first(); ih != nullptr;
	     ih = decltype(ie->ie_handlers)::next(ih)) {
		if (!(ih->ih_flags & IH_FAST)) {
			thread_needed = true;
			continue;
		}
		// Clock handlers register without an argument and get the frame.
		ih->ih_handler(ih->ih_argument != nullptr ? ih->ih_argument : frame);
	}
	// Masked until the thread has run and the event's enable unmasks it.
	if (thread_needed)
		isrc->is_pic->pic_disable_source(isrc, PIC_EOI);
	else
		isrc->is_pic->pic_eoi_source(isrc);
	critical_exit();
	if (thread_needed)
		(void)intr_event_schedule_thread(ie);
	td->td_intr_nesting_level--;
}

namespace {

void
intr_walk(bool resume)
{
	mtx_spin_guard g(&intr_table_lock);
	for (int v = 0; v < NUM_IO_INTS; v++) {
		intsrc *is = interrupt_sources[v];
		if (is == nullptr)
			continue;
		// Suspend and resume are optional in a pic, so null is skipped. They run under the spin
		// lock intr_table_lock and must neither sleep nor take it again.
		auto op = resume ? is->is_pic->pic_resume : is->is_pic->pic_suspend;
		if (op != nullptr)
			op(is);
	}
}

} // namespace

void
intr_suspend()
{
	intr_walk(false);
}

void
intr_resume()
{
	intr_walk(true);
}

void
intrcnt_add(const char *name, u_int **countp)
{
	mtx_spin_guard g(&intr_table_lock);
	if (intrcnt_index >= INTRCNT_COUNT) {
		// Every counter is handed out: share the "???" slot.
		*countp = &intrcnt[0];
		return;
	}
	*countp = &intrcnt[intrcnt_index];
	intrcnt_setname(name, intrcnt_index);
	intrcnt_index++;
}

// The debugger's views: "show irqs" (with "v" the handlers too) and
// "show intrcnt", the non-zero counters by name.
DB_SHOW_COMMAND(irqs, db_show_irqs);
static void
db_show_irqs(db_expr_t, bool, db_expr_t, const char *modif)
{
	int verbose = strcmp(modif, "v") == 0;
	int quit = 0;
	db_setup_paging(db_simple_pager, &quit, db_lines_per_page);
	for (int i = 0; i < NUM_IO_INTS && !quit; i++) {
		intsrc *isrc = interrupt_sources[i];
		if (isrc != nullptr && isrc->is_event != nullptr)
			db_dump_intr_event(isrc->is_event, verbose);
	}
}

DB_SHOW_COMMAND(intrcnt, db_show_intrcnt);
static void
db_show_intrcnt(db_expr_t, bool, db_expr_t, const char *)
{
	int quit = 0;
	db_setup_paging(db_simple_pager, &quit, db_lines_per_page);
	for (int i = 0; i < INTRCNT_COUNT && !quit; i++) {
		const char *name = intrnames + i * (MAXCOMLEN_INTR + 1);
		// Slots are handed out in order and padded with blanks, so a leading zero byte marks the
		// end of the used ones.
		if (*name == '\0')
			break;
		if (intrcnt[i] != 0)
			db_printf("%s\t%lu\n", name, u_long(intrcnt[i]));
	}
}

} // namespace kernel
