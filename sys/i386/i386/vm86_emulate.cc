// Emulation of the privileged instructions real-mode code executes in
// virtual-8086 mode (CLI, STI, PUSHF, POPF, INT n, IRET), for kernel BIOS
// calls and user processes alike. Portable: memory is reached only through
// the user-memory routines, so a host test can run it over a buffer.

#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/pcpu.h"
#include "machine/vm86.h"

namespace kernel {

namespace {

inline user_ptr<void>
lin(u_short seg, u_short off)
{
	return user_ptr<void>::from_addr((uint32_t(seg) << 4) + off);
}

void
push16(vm86frame *vmf, u_short v)
{
	vmf->vf_sp -= 2;
	(void)subyte(lin(vmf->vf_ss, vmf->vf_sp), v & 0xff);
	(void)subyte(lin(vmf->vf_ss, u_short(vmf->vf_sp + 1)), v >> 8);
}

u_short
pop16(vm86frame *vmf)
{
	u_short v = fubyte(lin(vmf->vf_ss, vmf->vf_sp)) |
	    (fubyte(lin(vmf->vf_ss, u_short(vmf->vf_sp + 1))) << 8);
	vmf->vf_sp += 2;
	return v;
}

void
push32(vm86frame *vmf, uint32_t v)
{
	push16(vmf, v >> 16);
	push16(vmf, v & 0xffff);
}

uint32_t
pop32(vm86frame *vmf)
{
	uint32_t lo = pop16(vmf);
	return lo | (uint32_t(pop16(vmf)) << 16);
}

} // namespace

enum : uint32_t { PSL_USERCHANGE = 0xffe4cfff };

// Signals the emulator answers with.
enum : int { VM86_SIGTRAP = 5, VM86_SIGKILL = 9, VM86_SIGBUS = 10 };

namespace {

// 32-bit POPF: the flags the process may change, the mode bits kept.
uint32_t
popf32_flags(uint32_t eflags, uint32_t popped)
{
	return (eflags & 0x1b3000) | (popped & PSL_USERCHANGE) | 0x20200;
}

// 16-bit IRET/POPF: the low word from the stack, I/O privilege kept.
uint32_t
popf16_flags(uint32_t eflags, u_short popped)
{
	return (eflags & ~0xffffu) | (eflags & PSL_IOPL) | (popped & 0xcfff) | PSL_I;
}

// With virtual-mode extensions the processor keeps the virtual interrupt
// flags in EFLAGS itself.
int
emulate_vme(vm86frame *vmf, u_char i_byte, int inc_ip, int retcode)
{
	uint32_t &fl = vmf->vf_eflags;
	auto set_vif = [&](bool on) { fl = on ? (fl | PSL_VIF) : (fl & ~PSL_VIF); };
	switch (i_byte) {
	case OPERAND_SIZE_PREFIX: {
		u_char b2 = fubyte(lin(vmf->vf_cs, u_short(vmf->vf_ip + inc_ip)));
		if (b2 == PUSHF) {
			push32(vmf, (fl & 0xfffcfdff) | PSL_IOPL | ((fl & PSL_VIF) ? u_int(PSL_I) : 0u));
			vmf->vf_ip += inc_ip + 1;
			return 0;
		}
		if (b2 == POPF) {
			uint32_t t = pop32(vmf) & PSL_USERCHANGE;
			fl = popf32_flags(fl, t);
			vmf->vf_ip += inc_ip + 1;
			set_vif(t & PSL_I);
			return (t & PSL_I) && (fl & PSL_VIP) ? VM86_SIGBUS : 0;
		}
		return VM86_SIGBUS;
	}
	case STI:
		set_vif(true);
		vmf->vf_ip += inc_ip;
		if (fl & PSL_VIP)
			return VM86_SIGBUS;
		printf("fatal sti\n");
		return VM86_SIGKILL;
	case IRET:
	case POPF: {
		if (i_byte == IRET) {
			vmf->vf_ip = pop16(vmf);
			vmf->vf_cs = pop16(vmf);
		}
		u_short t = pop16(vmf);
		fl = popf16_flags(fl, t);
		if (i_byte == POPF)
			vmf->vf_ip += inc_ip;
		set_vif(t & PSL_I);
		return (t & PSL_I) && (fl & PSL_VIP) ? VM86_SIGBUS : retcode;
	}
	default:
		return VM86_SIGBUS;
	}
}

} // namespace

int
vm86_emulate(vm86frame *vmf)
{
	pcb_ext *ext = static_cast<pcb_ext *>(PCPU_GET(curpcb)->pcb_ext);
	if (ext == nullptr)
		return VM86_SIGBUS;
	vm86_kernel *vm86 = &ext->ext_vm86;
	int retcode = (vmf->vf_eflags & PSL_T) ? VM86_SIGTRAP : 0;
	int inc_ip = 1;
	u_char i_byte = fubyte(lin(vmf->vf_cs, vmf->vf_ip));
	if (i_byte == ADDRESS_SIZE_PREFIX) {
		i_byte = fubyte(lin(vmf->vf_cs, u_short(vmf->vf_ip + 1)));
		inc_ip = 2;
	}
	if (vm86->vm86_has_vme)
		return emulate_vme(vmf, i_byte, inc_ip, retcode);

	// Without extensions the virtual flags word of the vm86 state stands
	// in for the processor's interrupt flag.
	uint32_t &vflags = vm86->vm86_eflags;
	auto virt_flags = [&]() -> uint32_t {
		return ((vmf->vf_eflags & 0xffff) & ~PSL_I) | PSL_IOPL |
		    ((vflags & PSL_VIF) ? uint32_t(PSL_I) : 0u);
	};
	auto set_vif = [&](bool on) { vflags = on ? (vflags | PSL_VIF) : (vflags & ~PSL_VIF); };
	auto pending = [&](bool on) { return on && (vflags & PSL_VIP); };
	switch (i_byte) {
	case OPERAND_SIZE_PREFIX: {
		u_char b2 = fubyte(lin(vmf->vf_cs, u_short(vmf->vf_ip + inc_ip)));
		if (b2 == PUSHF) {
			push32(vmf, virt_flags());
		} else if (b2 == POPF) {
			uint32_t t = pop32(vmf) & PSL_USERCHANGE;
			vmf->vf_eflags = popf32_flags(vmf->vf_eflags, t);
			set_vif(t & PSL_I);
			if (pending(t & PSL_I))
				return VM86_SIGBUS;
		} else {
			return VM86_SIGBUS;
		}
		vmf->vf_ip += inc_ip + 1;
		return retcode;
	}
	case CLI:
		set_vif(false);
		vmf->vf_ip += inc_ip;
		return retcode;
	case STI:
		set_vif(true);
		vmf->vf_ip += inc_ip;
		return pending(true) ? VM86_SIGBUS : retcode;
	case PUSHF:
		push16(vmf, virt_flags());
		vmf->vf_ip += inc_ip;
		return retcode;
	case INTn: {
		u_char n = fubyte(lin(vmf->vf_cs, u_short(vmf->vf_ip + inc_ip)));
		if (vm86->vm86_intmap[n >> 3] & (1 << (n & 7)))
			return VM86_SIGBUS;
		push16(vmf, virt_flags());
		push16(vmf, vmf->vf_cs);
		push16(vmf, vmf->vf_ip + inc_ip + 1);
		uint32_t vec = fubyte(lin(0, n * 4)) | (fubyte(lin(0, n * 4 + 1)) << 8) |
		    (fubyte(lin(0, n * 4 + 2)) << 16) | (uint32_t(fubyte(lin(0, n * 4 + 3))) << 24);
		vmf->vf_ip = vec & 0xffff;
		vmf->vf_cs = vec >> 16;
		vmf->vf_eflags &= ~PSL_T;
		set_vif(false);
		return retcode;
	}
	case IRET:
	case POPF: {
		if (i_byte == IRET) {
			vmf->vf_ip = pop16(vmf);
			vmf->vf_cs = pop16(vmf);
		}
		u_short t = pop16(vmf);
		vmf->vf_eflags = popf16_flags(vmf->vf_eflags, t);
		if (i_byte == POPF)
			vmf->vf_ip += inc_ip;
		set_vif(t & PSL_I);
		return pending(t & PSL_I) ? VM86_SIGBUS : retcode;
	}
	default:
		return VM86_SIGBUS;
	}
}

} // namespace kernel
