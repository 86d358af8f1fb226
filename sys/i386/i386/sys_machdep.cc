// The x86-specific controls of user processes (sysarch): I/O permissions
// through a private TSS extension, the user fs and gs TLS bases, and the
// vm86 operations.

#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/ldt.h"
#include "machine/md_var.h"
#include "machine/pmap_bootstrap.h"
#include "machine/pcb.h"
#include "machine/segments.h"
#include "machine/sysarch.h"
#include "machine/vm86.h"

namespace kernel {

// Serves the sysarch system call, which lets a process control its I/O port permissions, its LDT,
// its fs and gs bases and vm86 mode. Port permissions and vm86 share one per-thread extension that
// holds a private TSS, the port bitmap and the vm86 state; i386_extend_pcb builds it on first use
// and hangs it on pcb_ext. The TLS bases live in the control block as packed descriptors. sysarch
// does its work under Giant, so inside its second switch errors break out instead of returning.
MALLOC_DEFINE(M_TSSEXT, "tssext", "private TSS extensions");

static_assert(offsetof(pcb_ext, ext_tss) == 8);
static_assert(offsetof(pcb_ext, ext_iomap) == 112);
static_assert(offsetof(pcb_ext, ext_vm86) == 116);

int
i386_extend_pcb(thread *td)
{
	if (td->td_proc->p_flag & P_SA)
		return EINVAL;
	auto *ext = static_cast<pcb_ext *>(malloc(TSSEXT_SIZE, M_TSSEXT, M_NOWAIT | M_ZERO));
	if (ext == nullptr)
		return ENOMEM;
	auto *base = reinterpret_cast<char *>(ext);
	// The redirection map, the bitmap and the bytes after it start denied.
	memset(base + TSSEXT_INTMAP, 0xff, TSSEXT_SIZE - TSSEXT_INTMAP);
	// The kernel stack used on entry from user mode starts just below the control block.
	ext->ext_tss.tss_esp0 = reinterpret_cast<uint32_t>(td->td_pcb) - 16;
	ext->ext_tss.tss_ss0 = KDSEL;
	// The bitmap offset counts from the TSS, which starts 8 bytes into the extension, not from the
	// allocation.
	ext->ext_tss.tss_ioopt = (TSSEXT_IOMAP - offsetof(pcb_ext, ext_tss));
	ext->ext_iomap = base + TSSEXT_IOMAP;
	ext->ext_vm86.vm86_intmap = base + TSSEXT_INTMAP;
	// The limit is the offset of the last valid byte, hence the -1. It has to span the bitmap,
	// since the processor denies ports whose bits lie past it.
	soft_segment_descriptor ssd = {
		reinterpret_cast<uint32_t>(&ext->ext_tss),
		TSSEXT_SIZE - offsetof(pcb_ext, ext_tss) - 1,
		SDT_SYS386TSS, SEL_KPL, 1, 0, 0, 0, 0,
	};
	ssdtosd(&ssd, &ext->ext_tssd);
	// The lock keeps a thread switch from coming between publishing the extension and loading its
	// TSS. A thread that is not running needs no load now.
	mtx_lock_spin(&sched_lock);
	td->td_pcb->pcb_ext = ext;
	if (td == curthread)
		cpu_load_tss_ext(ext);
	mtx_unlock_spin(&sched_lock);
	return 0;
}

// A set bit denies the port. Port 0x3f8 is bit 0 of byte 0x7f.
static bool
port_denied(const pcb_ext *ext, u_int port)
{
	return ext->ext_iomap[port / 8] & (1 << (port % 8));
}

int
i386_set_ioperm(thread *td, i386_ioperm_args *ua)
{
	if (int error = suser(td))
		return error;
	if (int error = securelevel_gt(td->td_ucred, 0))
		return error;
	if (td->td_pcb->pcb_ext == nullptr) {
		if (int error = i386_extend_pcb(td))
			return error;
	}
	// The second test catches wraparound: start 0xffffffff with length 2 sums to 1, which the
	// first would accept. A length of 0 passes and changes no bit.
	if (ua->start + ua->length > NPORTS || ua->start + ua->length < ua->start)
		return EINVAL;
	auto *ext = static_cast<pcb_ext *>(td->td_pcb->pcb_ext);
	for (u_int i = ua->start; i < ua->start + ua->length; i++) {
		if (ua->enable)
			ext->ext_iomap[i / 8] &= ~(1 << (i % 8));
		else
			ext->ext_iomap[i / 8] |= 1 << (i % 8);
	}
	return 0;
}

int
i386_get_ioperm(thread *td, i386_ioperm_args *ua)
{
	if (ua->start >= NPORTS)
		return EINVAL;
	auto *ext = static_cast<const pcb_ext *>(td->td_pcb->pcb_ext);
	if (ext == nullptr) {
		// With no private bitmap there is no run to report, which length 0 tells the caller.
		ua->length = 0;
		return 0;
	}
	bool denied = port_denied(ext, ua->start);
	ua->enable = !denied;
	// Measures the run of ports that share the first one's state. If 0x60 to 0x64 are enabled and
	// 0x65 is not, asking from 0x60 gives enable 1 and length 5.
	u_int i = ua->start + 1;
	while (i < NPORTS && port_denied(ext, i) == denied)
		i++;
	ua->length = i - ua->start;
	return 0;
}

static uint32_t
descriptor_base(const segment_descriptor_raw &sd)
{
	return (sd.lo >> 16) | (sd.hi & 0xff) << 16 | (sd.hi & 0xff000000);
}

// A user data segment from base up: 4 GB in 4 KB units, DPL 3.
static segment_descriptor_raw
user_tls_descriptor(uint32_t base)
{
	// The last two ones select 32-bit operation and 4 KB units, so the limit 0xfffff covers
	// 0x100000 * 4096 bytes, the full 4 GB.
	soft_segment_descriptor ssd = {base, 0xfffff, SDT_MEMRWA, SEL_UPL, 1, 0, 0, 1, 1};
	segment_descriptor sd;
	ssdtosd(&ssd, &sd);
	return {sd.sd_lo, sd.sd_hi};
}

int
cpu_set_user_tls(thread *td, void *tls_base)
{
	segment_descriptor_raw sd = user_tls_descriptor(reinterpret_cast<uint32_t>(tls_base));
	// Without preemption in between, the control block and the loaded descriptor can't disagree.
	// For another thread only the control block is written.
	critical_enter();
	td->td_pcb->pcb_gsd = sd;
	if (td == curthread)
		cpu_load_user_tls(1, &td->td_pcb->pcb_gsd);
	critical_exit();
	return 0;
}

int
sysarch(thread *td, sysarch_args *uap)
{
	union {
		i386_ldt_args ldt;
		i386_ioperm_args ioperm;
	} kargs;
	int error = 0;

	switch (uap->op) {
	case I386_GET_LDT:
	case I386_SET_LDT:
		if ((error = copyin(uap->parms, &kargs.ldt, sizeof(kargs.ldt))) != 0)
			return error;
		// Bounding num here also bounds the allocation size computed from it below.
		if (kargs.ldt.num == 0 || kargs.ldt.num > MAX_LD)
			return EINVAL;
		break;
	case I386_GET_IOPERM:
	case I386_SET_IOPERM:
		if ((error = copyin(uap->parms, &kargs.ioperm, sizeof(kargs.ioperm))) != 0)
			return error;
		break;
	// Other operations copy their own arguments or are refused in the second switch.
	default:
		break;
	}

	mtx_lock(&Giant);
	switch (uap->op) {
	case I386_GET_LDT:
		error = i386_get_ldt(td, &kargs.ldt);
		break;
	case I386_SET_LDT:
		if (kargs.ldt.descs != nullptr) {
			size_t len = kargs.ldt.num * sizeof(segment_descriptor);
			auto *lp = static_cast<segment_descriptor *>(malloc(len, M_TEMP, M_NOWAIT));
			if (lp == nullptr) {
				error = ENOMEM;
				break;
			}
			error = copyin(kargs.ldt.descs, lp, len);
			if (error == 0)
				error = i386_set_ldt(td, &kargs.ldt, lp);
			free(lp, M_TEMP);
		} else {
			error = i386_set_ldt(td, &kargs.ldt, nullptr);
		}
		break;
	case I386_GET_IOPERM:
		error = i386_get_ioperm(td, &kargs.ioperm);
		// The answer goes back into the structure the request came in.
		if (error == 0)
			error = copyout(&kargs.ioperm, uap->parms, sizeof(kargs.ioperm));
		break;
	case I386_SET_IOPERM:
		error = i386_set_ioperm(td, &kargs.ioperm);
		break;
	case I386_VM86:
		error = vm86_sysarch(td, uap->parms);
		break;
	case I386_GET_FSBASE:
	case I386_GET_GSBASE: {
		const segment_descriptor_raw &sd = uap->op == I386_GET_FSBASE ?
		    td->td_pcb->pcb_fsd : td->td_pcb->pcb_gsd;
		uint32_t base = descriptor_base(sd);
		error = copyout(&base, uap->parms, sizeof(base));
		break;
	}
	case I386_SET_FSBASE:
	case I386_SET_GSBASE: {
		uint32_t base;
		if ((error = copyin(uap->parms, &base, sizeof(base))) != 0)
			break;
		segment_descriptor_raw sd = user_tls_descriptor(base);
		critical_enter();
		if (uap->op == I386_SET_FSBASE) {
			td->td_pcb->pcb_fsd = sd;
			cpu_load_user_tls(0, &td->td_pcb->pcb_fsd);
			// fs is restored from the trap frame on the way out, so the new selector goes there.
			// The frame has no gs slot.
			td->td_frame->tf_fs = GSEL(GUFS_SEL, SEL_UPL);
		} else {
			td->td_pcb->pcb_gsd = sd;
			cpu_load_user_tls(1, &td->td_pcb->pcb_gsd);
		}
		critical_exit();
		break;
	}
	default:
		error = EINVAL;
		break;
	}
	mtx_unlock(&Giant);
	return error;
}

int
vm86_sysarch(thread *td, user_ptr<char> args)
{
	vm86_sysarch_args ua;
	int error = copyin(args, &ua, sizeof(ua));
	if (error != 0)
		return error;
	// Any sub-operation creates the extension, even one refused below.
	if (td->td_pcb->pcb_ext == nullptr) {
		if ((error = i386_extend_pcb(td)) != 0)
			return error;
	}
	auto *vm86 = &static_cast<pcb_ext *>(td->td_pcb->pcb_ext)->ext_vm86;

	switch (ua.sub_op) {
	case VM86_INIT: {
		vm86_init_args sa;
		if ((error = copyin(ua.sub_args, &sa, sizeof(sa))) != 0)
			return error;
		// Decides whether the signal code looks for the virtual interrupt flags in the processor's
		// flags or in the extension.
		vm86->vm86_has_vme = (cpu_feature & CPUID_VME) && cpu_vme_enabled();
		vm86->vm86_inited = 1;
		vm86->vm86_debug = sa.debug;
		// Replaces the redirection map, which started as all ones.
		bcopy(sa.int_map, vm86->vm86_intmap, sizeof(sa.int_map));
		return 0;
	}
	case VM86_GET_VME: {
		vm86_vme_args sa;
		sa.state = cpu_vme_enabled() ? 1 : 0;
		return copyout(&sa, ua.sub_args, sizeof(sa));
	}
	case VM86_INTCALL: {
		if ((error = suser(td)) != 0)
			return error;
		vm86_intcall_args sa;
		if ((error = copyin(ua.sub_args, &sa, sizeof(sa))) != 0)
			return error;
		// The register frame in sa is both input and output, so the whole structure is copied back
		// afterwards.
		if ((error = vm86_intcall(sa.intnum, &sa.vmf)) != 0)
			return error;
		return copyout(&sa, ua.sub_args, sizeof(sa));
	}
	default:
		return EINVAL;
	}
}

} // namespace kernel
