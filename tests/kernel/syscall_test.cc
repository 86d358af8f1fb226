// Self-tests of the system-call entry: the gates read back from the live
// descriptor tables, and calls made through both gates from kernel mode
// against a small table of test handlers.

#include "../host/signal/sig_catch.h"
#include "selftest.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "machine/segments.h"

extern "C" void Xint0x80_syscall();
extern "C" void Xlcall_syscall();

namespace kernel {

namespace {

int restarts;

int
sc_value(thread *td, void *)
{
	td->td_retval[0] = 0x1234;
	td->td_retval[1] = 0x5678;
	return 0;
}

int
sc_restart(thread *td, void *)
{
	if (restarts++ == 0)
		return ERESTART;
	td->td_retval[0] = restarts;
	return 0;
}

int
sc_justreturn(thread *, void *)
{
	return EJUSTRETURN;
}

int
sc_error(thread *, void *)
{
	return EIO;
}

struct sysent test_table[] = {
	{0, nosys, 0},
	{0, sc_value, 0},
	{SYF_MPSAFE, sc_restart, 0},
	{0, sc_justreturn, 0},
	{0, sc_error, 0},
};

sysentvec test_sysvec = {
	int(nitems(test_table)), test_table, 0, 0, nullptr, nullptr, nullptr, "selftest",
};

struct result {
	int eax, edx, cf;
};

result
int80(int code)
{
	result r;
	unsigned char cf;
	__asm__ __volatile__("movl $0xaaaa, %%edx; int $0x80; setc %2"
	    : "=a"(r.eax), "=&d"(r.edx), "=q"(cf)
	    : "a"(code)
	    : "memory", "cc");
	r.cf = cf;
	return r;
}

// From kernel mode the call gate switches no stack and copies no word:
// the word pushed first becomes the eflags slot that iret then consumes.
result
lcall(int code)
{
	result r;
	unsigned char cf;
	__asm__ __volatile__("movl $0xaaaa, %%edx; pushl $0; lcall $0x7, $0; setc %2"
	    : "=a"(r.eax), "=&d"(r.edx), "=q"(cf)
	    : "a"(code)
	    : "memory", "cc");
	r.cf = cf;
	return r;
}

uint32_t
gate_offset(const gate_descriptor &g)
{
	return g.gd_looffset | uint32_t(g.gd_hioffset) << 16;
}

void
print_gate(const char *what, const gate_descriptor &g, void (*target)())
{
	printf("selftest: %s type %#x selector %#x copy %d target %s\n", what, g.gd_type,
	    g.gd_selector, g.gd_stkcpy,
	    gate_offset(g) == reinterpret_cast<uint32_t>(target) ? "ok" : "wrong");
}

void
syscall_selftest(void *)
{
	if (!selftest_enabled("syscall"))
		return;

	region_descriptor idtr;
	__asm__ __volatile__("sidt %0" : "=m"(idtr));
	auto *idt = reinterpret_cast<const gate_descriptor *>(idtr.rd_base);
	print_gate("idt 0x80", idt[IDT_SYSCALL], Xint0x80_syscall);

	uint16_t ldtsel;
	__asm__ __volatile__("sldt %0" : "=r"(ldtsel));
	region_descriptor gdtr;
	__asm__ __volatile__("sgdt %0" : "=m"(gdtr));
	auto *gdtp = reinterpret_cast<const segment_descriptor *>(gdtr.rd_base);
	const segment_descriptor &ld = gdtp[ldtsel >> 3];
	uint32_t base = (ld.sd_lo >> 16) | (ld.sd_hi & 0xff) << 16 | (ld.sd_hi & 0xff000000);
	auto *ldtp = reinterpret_cast<const gate_descriptor *>(base);
	printf("selftest: ldt selector %#x\n", ldtsel);
	static const int slots[] = {LSYS5CALLS_SEL, LSOL26CALLS_SEL, LBSDICALLS_SEL};
	for (int slot : slots) {
		char what[16];
		snprintf(what, sizeof(what), "ldt %d", slot);
		print_gate(what, ldtp[slot], Xlcall_syscall);
	}

	proc *p = curthread->td_proc;
	sysentvec *saved = p->p_sysent;
	p->p_sysent = &test_sysvec;
	static const struct {
		const char *gate;
		int code;
	} calls[] = {
		{"int0x80", 1}, {"int0x80", 2}, {"int0x80", 3}, {"int0x80", 4},
		{"int0x80", 9999}, {"lcall", 1}, {"lcall", 4}, {"lcall", -1},
	};
	for (auto &c : calls) {
		restarts = 0;
		sig_clear(p, SIGNO_SYS);
		result r = c.gate[0] == 'i' ? int80(c.code) : lcall(c.code);
		printf("selftest: %s code %d eax %#x edx %#x cf %d calls %d sigsys %d\n", c.gate,
		    c.code, r.eax, r.edx, r.cf, restarts, sig_pending(p, SIGNO_SYS));
	}
	sig_clear(p, SIGNO_SYS);
	p->p_sysent = saved;
}
SYSINIT(syscall_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, syscall_selftest, nullptr);

} // namespace

} // namespace kernel
