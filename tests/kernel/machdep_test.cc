// Self-tests of the machine layer on the real machine: user-memory copies
// through a page mapped into a user address space, private LDTs through
// sysarch, the stack walker on a known call chain, and a scrubbing reboot.

#include "selftest.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/reboot.h"
#include "sys/shutdown.h"
#include "sys/stack.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/cpufunc.h"
#include "machine/ldt.h"
#include "machine/md_var.h"
#include "machine/pmap.h"
#include "machine/segments.h"
#include "machine/sysarch.h"
#include "vm/pmap.h"
#include "vm/vm_page.h"

namespace kernel {

namespace {

constexpr vm_offset_t UVA = 0x20000000;
pmap upm;

void *
uaddr(vm_offset_t off)
{
	return reinterpret_cast<void *>(UVA + off);
}

// The same place as the user address the copy routines take.
user_ptr<char>
uptr(vm_offset_t off)
{
	return user_ptr<char>::from_addr(UVA + off);
}

// One user page at UVA, in an address space of its own, made current.
vm_page *
map_user_page()
{
	vm_page *m = vm_page_alloc(nullptr, 0, VM_ALLOC_NOOBJ | VM_ALLOC_SYSTEM |
	    VM_ALLOC_WIRED | VM_ALLOC_ZERO);
	if (m == nullptr)
		panic("machdep selftest: no page");
	pmap_pinit(&upm);
	pmap_enter(&upm, UVA, m, VM_PROT_READ | VM_PROT_WRITE, false);
	pmap_activate_pmap(curthread, &upm);
	return m;
}

void
unmap_user_page()
{
	pmap_activate_pmap(curthread, kernel_pmap);
	upm.active = 0;
	pmap_remove(&upm, UVA, UVA + PAGE_SIZE);
	pmap_release(&upm);
}

void
copy_success()
{
	const char msg[] = "through the user page";
	char back[sizeof(msg)] = {};
	int out = copyout(msg, uptr(0x10), sizeof(msg));
	int in = copyin(uptr(0x10), back, sizeof(msg));
	printf("selftest: user copyout %d copyin %d same %d\n", out, in,
	    memcmp(msg, back, sizeof(msg)) == 0);
	int sb = subyte(uptr(0x100), 0xa5);
	printf("selftest: user subyte %d fubyte %#x\n", sb, fubyte(uptr(0x100)));
	size_t done = 0;
	int error = copyinstr(uptr(0x10), back, sizeof(back), &done);
	printf("selftest: user copyinstr %d done %u\n", error, unsigned(done));
	// A string running off the end of the page faults on the next one.
	char fill[16];
	memset(fill, 'x', sizeof(fill));
	(void)copyout(fill, uptr(PAGE_SIZE - 16), sizeof(fill));
	error = copyinstr(uptr(PAGE_SIZE - 16), back, sizeof(back), &done);
	printf("selftest: user copyinstr off the page %d\n", error);
	printf("selftest: user next page copyin %d subyte %d\n",
	    copyin(uptr(PAGE_SIZE), back, 4), subyte(uptr(PAGE_SIZE), 1));
	printf("selftest: user kernel address copyout %d\n",
	    copyout(msg, user_ptr<void>::from_addr(KERNBASE + 0x400000), 4));
}

int
sysarch_ldt(int op, u_int start, u_int num, vm_offset_t descs)
{
	auto *a = static_cast<i386_ldt_args *>(uaddr(0x800));
	a->start = start;
	a->descs = descs ? user_ptr<void>(uptr(descs)) : nullptr;
	a->num = num;
	sysarch_args sa = {op, uptr(0x800)};
	return sysarch(curthread, &sa);
}

void
ldt_through_sysarch()
{
	thread *td = curthread;
	// A user data segment, base 0x1000, limit 0xfff bytes.
	soft_segment_descriptor ssd = {0x1000, 0xfff, SDT_MEMRWA, SEL_UPL, 1, 0, 0, 1, 0};
	segment_descriptor sd;
	ssdtosd(&ssd, &sd);
	*static_cast<segment_descriptor *>(uaddr(0x900)) = sd;
	int error = sysarch_ldt(I386_SET_LDT, LDT_AUTO_ALLOC, 1, 0x900);
	user_ldt *pldt = td->td_proc->p_md.md_ldt;
	printf("selftest: ldt alloc %d entry %d len %d current %#x\n", error, int(td->td_retval[0]),
	    pldt ? pldt->ldt_len : 0, unsigned(PCPU_GET(currentldt)));
	// The processor uses the new table: a selector into the entry loads.
	uint32_t sel = LSEL(int(td->td_retval[0]), SEL_UPL), limit = 0;
	__asm__ __volatile__("lsl %1, %0" : "=r"(limit) : "r"(sel));
	printf("selftest: ldt segment limit %#x\n", limit);
	static_cast<segment_descriptor *>(uaddr(0xa00))->sd_hi = 0;
	error = sysarch_ldt(I386_GET_LDT, uint32_t(td->td_retval[0]), 1, 0xa00);
	printf("selftest: ldt get %d count %d same %d\n", error, int(td->td_retval[0]),
	    memcmp(uaddr(0xa00), &sd, sizeof(sd)) == 0);
	ssd.ssd_dpl = SEL_KPL;
	ssdtosd(&ssd, static_cast<segment_descriptor *>(uaddr(0x900)));
	printf("selftest: ldt kernel privilege %d\n", sysarch_ldt(I386_SET_LDT, 20, 1, 0x900));
	user_ldt_free(td);
	printf("selftest: ldt freed current %#x\n", unsigned(PCPU_GET(currentldt)));
}

[[gnu::noinline]] void
chain_c(stack *st, vm_offset_t ret[3])
{
	ret[2] = reinterpret_cast<vm_offset_t>(__builtin_return_address(0));
	stack_save(st);
	__asm__ __volatile__("" ::: "memory");
}

[[gnu::noinline]] void
chain_b(stack *st, vm_offset_t ret[3])
{
	ret[1] = reinterpret_cast<vm_offset_t>(__builtin_return_address(0));
	chain_c(st, ret);
	__asm__ __volatile__("" ::: "memory");
}

[[gnu::noinline]] void
chain_a(stack *st, vm_offset_t ret[3])
{
	ret[0] = reinterpret_cast<vm_offset_t>(__builtin_return_address(0));
	chain_b(st, ret);
	__asm__ __volatile__("" ::: "memory");
}

void
stack_chain()
{
	stack st;
	vm_offset_t ret[3] = {};
	chain_a(&st, ret);
	// The walk starts in chain_c, then returns into chain_b, chain_a and
	// this function.
	auto in = [](vm_offset_t pc, void (*f)(stack *, vm_offset_t *)) {
		auto a = reinterpret_cast<vm_offset_t>(f);
		return pc > a && pc < a + 256;
	};
	printf("selftest: stack_save depth %d chain %d %d %d\n", st.depth,
	    st.depth > 0 && in(st.pcs[0], chain_c), st.depth > 2 && st.pcs[1] == ret[2] &&
	    st.pcs[2] == ret[1], st.depth > 3 && st.pcs[3] == ret[0]);
}

void
machdep_selftest(void *)
{
	if (selftest_enabled("usercopy") || selftest_enabled("ldt")) {
		vm_page *m = map_user_page();
		if (selftest_enabled("usercopy"))
			copy_success();
		if (selftest_enabled("ldt"))
			ldt_through_sysarch();
		unmap_user_page();
		mtx_lock(&vm_page_queue_mtx);
		vm_page_unwire(m, 0);
		vm_page_free(m);
		mtx_unlock(&vm_page_queue_mtx);
	}
	if (selftest_enabled("stacksave"))
		stack_chain();
	if (selftest_enabled("identblue")) {
		// This processor refuses the register: the Cyrix M2 answer, and
		// the kernel's own handlers are back afterwards.
		int r = identblue();
		printf("selftest: identblue %d\n", r);
		int e = copyin(user_ptr<const void>::from_addr(0x10000000), &r, 4);
		printf("selftest: identblue handlers restored %d\n", e);
	}
	if (selftest_enabled("scrubreboot"))
		boot(RB_SCRUB);
}
SYSINIT(machdep_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, machdep_selftest, nullptr);

} // namespace

} // namespace kernel
