// "show pcpu" and "show allpcpu": the per-CPU records.

#include "ddb/ddb.h"
#include "sys/pcpu.h"
#include "sys/proc.h"

namespace kernel {

static void
db_show_pcpu_thread(const char *label, thread *td)
{
	db_printf("%s", label);
	if (td != nullptr)
		db_printf("%p: pid %d \"%s\"\n", static_cast<void *>(td),
		    td->td_proc != nullptr ? int(td->td_proc->p_pid) : -1,
		    td->td_proc != nullptr ? td->td_proc->p_comm : "");
	else
		db_printf("none\n");
}

static void
show_pcpu(pcpu *pc)
{
	db_printf("cpuid        = %d\n", int(pc->pc_cpuid));
	db_show_pcpu_thread("curthread    = ", pc->pc_curthread);
	db_printf("curpcb       = %p\n", static_cast<void *>(pc->pc_curpcb));
	db_show_pcpu_thread("fpcurthread  = ", pc->pc_fpcurthread);
	db_show_pcpu_thread("idlethread   = ", pc->pc_idlethread);
	db_show_mdpcpu(pc);
}

// The address is typed in hexadecimal but names a decimal CPU number.
DB_SHOW_COMMAND(pcpu, db_show_pcpu);
static void
db_show_pcpu(db_expr_t addr, bool have_addr, db_expr_t, const char *)
{
	u_int id;
	if (have_addr)
		id = u_int(((uint32_t(addr) >> 4) % 16) * 10 + uint32_t(addr) % 16);
	else
		id = PCPU_GET(cpuid);
	pcpu *pc = pcpu_find(id);
	if (pc == nullptr) {
		db_printf("CPU %d not found\n", int(id));
		return;
	}
	show_pcpu(pc);
}

DB_SHOW_COMMAND(allpcpu, db_show_cpu_all);
static void
db_show_cpu_all(db_expr_t, bool, db_expr_t, const char *)
{
	db_printf("Current CPU: %d\n\n", int(PCPU_GET(cpuid)));
	for (int i = 0; i <= mp_maxid; i++) {
		pcpu *pc = pcpu_find(u_int(i));
		if (pc != nullptr) {
			show_pcpu(pc);
			db_printf("\n");
		}
	}
}

} // namespace kernel
