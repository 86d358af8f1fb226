// Sysctl requests from user space: copying through the user-memory
// routines, the __sysctl system call and the old kernel-information call.

#include "sys/sysctl.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sx.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/param.h"

namespace kernel {

// Runs sysctl requests for user processes, moving data with copyin and copyout. __sysctl takes its
// MIB from the user, while ogetkerninfo builds one from an op code; both hold Giant and call
// userland_sysctl, which probes the buffers, takes sysctllock and repeats sysctl_root while it
// answers EAGAIN. The resulting length comes back through retval, and the system call itself
// copies it out to the user. One op of the old call bypasses sysctl and assembles a record
// followed by strings.
extern char ostype[];
extern char osrelease[];

int
sysctl_old_user(sysctl_req *req, const void *p, size_t l)
{
	size_t origidx = req->oldidx;
	// Advanced before anything can fail or be cut short, so the index ends at the full size
	// needed.
	req->oldidx += l;
	if (req->oldptr == nullptr)
		return 0;	// measuring
	size_t i = l;
	// The limit is validlen, not oldlen, as sysctl_wire_old_buffer may have lowered it.
	if (req->validlen <= origidx)
		i = 0;
	else if (i > req->validlen - origidx)
		i = req->validlen - origidx;
	if (i > 0) {
		// The request's buffers are the user's when these are its functions.
		int error = copyout(p,
		    user_ptr<char>::from_raw(static_cast<char *>(req->oldptr)) + origidx,
		    i);
		if (error)
			return error;
	}
	return i < l ? ENOMEM : 0;
}

int
sysctl_new_user(sysctl_req *req, void *p, size_t l)
{
	if (req->newptr == nullptr)
		return 0;
	if (req->newlen - req->newidx < l)
		return EINVAL;
	int error = copyin(
	    user_ptr<const char>::from_raw(static_cast<const char *>(req->newptr)) + req->newidx, p, l);
	req->newidx += l;
	return error;
}

// Whether user memory [addr, addr + len) can be read (and written back):
// one byte of every page is touched, as wiring does.
static bool
user_byte_ok(uintptr_t a, bool write)
{
	// fubyte gives the byte as a non-negative value, so -1 can only mean a fault.
	int c = fubyte(user_ptr<const void>::from_addr(a));
	if (c == -1)
		return false;
	// Storing the same byte again tests write access while leaving the value as it was read.
	return !write || subyte(user_ptr<void>::from_addr(a), c) != -1;
}

static bool
user_buffer_ok(const void *addr, size_t len, bool write)
{
	if (len == 0)
		return true;
	auto lo = reinterpret_cast<uintptr_t>(addr);
	// hi is the last byte, not one past it, so a buffer ending at the very top of the address
	// space still passes the wrap test below.
	uintptr_t hi = lo + len - 1;
	if (hi < lo)
		return false;
	for (uintptr_t a = lo; a <= hi;) {
		if (!user_byte_ok(a, write))
			return false;
		// After the first probe at lo, the loop goes from page start to page start. With 4096-byte
		// pages, 0x20 bytes at 0x1ff0 are probed at 0x1ff0 and 0x2000, then at the last byte,
		// 0x200f.
		uintptr_t next = (a & ~uintptr_t(PAGE_MASK)) + PAGE_SIZE;
		// On the topmost page next wraps to 0; without this exit the loop would start again from
		// the bottom.
		if (next <= a)
			break;
		a = next;
	}
	return user_byte_ok(hi, write);
}

int
userland_sysctl(thread *td, int *name, u_int namelen, void *old, size_t *oldlenp,
    int inkernel, const void *newp, size_t newlen, size_t *retval, int flags)
{
	sysctl_req req = {};
	req.td = td;
	req.flags = flags;
	if (oldlenp != nullptr) {
		// Says where oldlenp points: a kernel caller's length is read directly, a user's has to be
		// copied in.
		if (inkernel) {
			req.oldlen = *oldlenp;
		} else {
			int error = copyin(user_ptr<const size_t>::from_raw(oldlenp), &req.oldlen,
			    sizeof(req.oldlen));
			if (error)
				return error;
		}
	}
	req.validlen = req.oldlen;
	if (old != nullptr) {
		// Probing before the handler runs makes a bad address fail with EFAULT before a new value
		// can take effect.
		if (!user_buffer_ok(old, req.oldlen, true))
			return EFAULT;
		req.oldptr = old;
	}
	if (newp != nullptr) {
		if (!user_buffer_ok(newp, newlen, false))
			return EFAULT;
		req.newlen = newlen;
		req.newptr = newp;
	}
	req.oldfunc = sysctl_old_user;
	req.newfunc = sysctl_new_user;
	req.lock = REQ_LOCKED;

	sx_xlock(&sysctllock);
	int error;
	do {
		// Each retry starts over at the beginning of both buffers.
		req.oldidx = 0;
		req.newidx = 0;
		error = sysctl_root(nullptr, name, namelen, &req);
	} while (error == EAGAIN);
	// A wired old buffer would be unwired here once wiring pins pages.
	sx_xunlock(&sysctllock);

	if (error && error != ENOMEM)
		return error;
	if (retval != nullptr) {
		if (req.oldptr != nullptr && req.oldidx > req.validlen)
			*retval = req.validlen;
		else
			*retval = req.oldidx;
	}
	return error;
}

int
__sysctl(thread *td, sysctl_args *uap)
{
	// The upper bound keeps the copyin below within name.
	if (uap->namelen > u_int(CTL_MAXNAME) || uap->namelen < 2)
		return EINVAL;
	int name[CTL_MAXNAME];
	int error = copyin(uap->name, name, uap->namelen * sizeof(int));
	if (error)
		return error;
	mtx_lock(&Giant);
	size_t j = 0;
	error = userland_sysctl(td, name, uap->namelen, uap->old.raw(), uap->oldlenp.raw(), 0,
	    uap->newp.raw(), uap->newlen, &j, 0);
	// On ENOMEM the length is copied out too, telling the caller how much of its buffer was
	// filled. A failed copy-out replaces the earlier result.
	if ((error == 0 || error == ENOMEM) && uap->oldlenp != nullptr) {
		int e = copyout(&j, uap->oldlenp, sizeof(j));
		if (e)
			error = e;
	}
	mtx_unlock(&Giant);
	return error;
}

// The system information record of the old call: three offsets of the
// strings that follow it.
struct bsdi_si {
	// The three offsets count from the start of the record, not from its end.
	int si_machine;		// offset 0
	int si_pad0[7];
	int si_ostype;		// offset 32
	int si_osrelease;	// offset 36
	int si_pad1[13];
};
// With 4-byte ints: 4 + 28 puts si_ostype at 32, and 4 + 4 + 52 more bytes make 92.
static_assert(sizeof(bsdi_si) == 92);
static_assert(offsetof(bsdi_si, si_ostype) == 32);
static_assert(offsetof(bsdi_si, si_osrelease) == 36);

static constexpr char machine_name[] = "i386";

static int
getkerninfo_sysinfo(getkerninfo_args *uap, size_t *sizep)
{
	// The order here must match the offsets set below. If ostype has 7 characters, its string
	// starts at 92 and osrelease at 100.
	size_t lens[3] = {strlen(ostype) + 1, strlen(osrelease) + 1, sizeof(machine_name)};
	const char *strs[3] = {ostype, osrelease, machine_name};
	size_t needed = sizeof(bsdi_si) + lens[0] + lens[1] + lens[2];
	*sizep = needed;
	// Without a buffer or a size this only measures; *sizep already holds the full size.
	if (uap->where == nullptr || uap->size == nullptr)
		return 0;
	size_t size;
	int error = copyin(uap->size, &size, sizeof(size));
	if (error)
		return error;
	if (size > needed)
		size = needed;
	bsdi_si si = {};
	si.si_ostype = int(sizeof(si));
	si.si_osrelease = si.si_ostype + int(lens[0]);
	si.si_machine = si.si_osrelease + int(lens[1]);
	// A short buffer gets a prefix: with size 100, the 92-byte record and the first 8 bytes of the
	// strings.
	size_t left = size;
	size_t n = left < sizeof(si) ? left : sizeof(si);
	if ((error = copyout(&si, uap->where, n)) != 0)
		return error;
	left -= n;
	user_ptr<char> to = uap->where + n;
	for (int i = 0; i < 3 && left > 0; i++) {
		n = left < lens[i] ? left : lens[i];
		if ((error = copyout(strs[i], to, n)) != 0)
			return error;
		to += n;
		left -= n;
	}
	*sizep = size;
	return 0;
}

int
ogetkerninfo(thread *td, getkerninfo_args *uap)
{
	int name[6];
	u_int namelen = 2;
	int op = uap->op;
	size_t size = 0;
	int error;

	mtx_lock(&Giant);
	// The second byte of op picks the group; the low byte and, for 0x100, bits 16 to 23 supply
	// components. Op 0x20103 gives 4, 17, 0, 2, 3 and then arg.
	switch (op & 0xff00) {
	case 0x000:
		name[0] = 1; name[1] = 14; name[2] = op & 0xff; name[3] = uap->arg;
		namelen = 4;
		break;
	case 0x100:
		name[0] = 4; name[1] = 17; name[2] = 0; name[3] = (op >> 16) & 0xff;
		name[4] = op & 0xff; name[5] = uap->arg;
		namelen = 6;
		break;
	case 0x200: name[0] = 1; name[1] = 13; break;
	case 0x300: name[0] = 1; name[1] = 15; break;
	case 0x400: name[0] = 2; name[1] = 1; break;
	case 0x500: name[0] = 2; name[1] = 2; break;
	case 0x600: name[0] = 1; name[1] = 12; break;
	// A zero namelen marks the op that is answered without a MIB.
	case 0x6500: namelen = 0; break;
	default:
		mtx_unlock(&Giant);
		return EOPNOTSUPP;
	}
	size_t needed = 0;
	if (namelen == 0) {
		error = getkerninfo_sysinfo(uap, &size);
		// The 2 covers the terminators of the two strings; sizeof(machine_name) includes its own.
		// The call returns this full size even when fewer bytes were copied.
		needed = sizeof(bsdi_si) + strlen(ostype) + strlen(osrelease) + 2 +
		    sizeof(machine_name);
	} else {
		error = userland_sysctl(td, name, namelen, uap->where.raw(), uap->size.raw(), 0,
		    nullptr, 0, &size, 0);
		needed = size;
	}
	if (error == 0) {
		td->td_retval[0] = register_t(needed);
		if (uap->size != nullptr)
			error = copyout(&size, uap->size, sizeof(size));
	}
	mtx_unlock(&Giant);
	return error;
}

} // namespace kernel
