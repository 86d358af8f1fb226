// The resource managers as user space sees them: hw.bus.rman.<generation>.
// <manager>.<resource>, a manager record for resource -1, else one region.

#include "sys/bus_private.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/rman.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Answers a sysctl read by walking kernel lists and copying out one flat record per request. The
// handler requires exactly three name components, checks the first against the current bus
// generation, finds the manager by its position in the global list, then reports either the
// manager or the region at a given position in it. User space enumerates by raising an index until
// ENOENT comes back. Each record carries 32-bit handles, so a region's r_parent can be matched
// with its manager's rm_handle.
struct u_rman {
	uint32_t rm_handle;
	char rm_descr[32];
	uint32_t rm_start;
	uint32_t rm_size;
	int32_t rm_type;
};
// The layout is shared with user programs, so a changed field size or offset has to stop the
// build.
static_assert(sizeof(u_rman) == 48);
static_assert(offsetof(u_rman, rm_descr) == 4);
static_assert(offsetof(u_rman, rm_start) == 36);
static_assert(offsetof(u_rman, rm_size) == 40);
static_assert(offsetof(u_rman, rm_type) == 44);

struct u_resource {
	uint32_t r_handle;
	uint32_t r_parent;
	uint32_t r_device;
	char r_devname[32];
	uint32_t r_start;
	uint32_t r_size;
	uint32_t r_flags;
};
static_assert(sizeof(u_resource) == 56);
static_assert(offsetof(u_resource, r_devname) == 12);
static_assert(offsetof(u_resource, r_start) == 44);
static_assert(offsetof(u_resource, r_size) == 48);
static_assert(offsetof(u_resource, r_flags) == 52);

// Keeps the low 32 bits of the address, as an identifier and not as a pointer to follow; null
// becomes 0.
uint32_t
handle(const void *p)
{
	return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

rman *
rman_by_index(int index)
{
	if (rman_head.first == nullptr || index < 0)
		return nullptr;	// no manager yet, so no lock either
	// The list lock covers the walk; an index past the end runs into null, which the caller turns
	// into ENOENT.
	mtx_guard g(&rman_mtx);
	rman *rm = rman_head.first;
	for (; rm != nullptr && index > 0; index--)
		rm = rm->rm_link.next;
	return rm;
}

int
sysctl_rman(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	int *name = static_cast<int *>(arg1);
	if (arg2 != 3)
		return EINVAL;
	if (bus_data_generation_check(static_cast<u_int>(name[0])))
		return EINVAL;
	rman *rm = rman_by_index(name[1]);
	if (rm == nullptr)
		return ENOENT;
	int res_idx = name[2];
	if (res_idx == -1) {
		// Zeroed first, so the bytes after a short description go out as zeros and not as old
		// stack contents.
		u_rman urm = {};
		urm.rm_handle = handle(rm);
		if (rm->rm_descr != nullptr)
			strlcpy(urm.rm_descr, rm->rm_descr, sizeof(urm.rm_descr));
		urm.rm_start = static_cast<uint32_t>(rm->rm_start);
		// The end is inclusive, hence the 1: a range 0x3f0 to 0x3f7 has size 8.
		urm.rm_size = static_cast<uint32_t>(rm->rm_end - rm->rm_start + 1);
		urm.rm_type = rm->rm_type;
		return SYSCTL_OUT(req, &urm, sizeof(urm));
	}
	if (res_idx < 0)
		return ENOENT;
	// Filled under the manager's lock, copied out after it.
	u_resource ures = {};
	{
		// The guard's scope closes before SYSCTL_OUT, because a copy to user memory can fault and
		// sleep.
		mtx_guard g(rm->rm_mtx);
		resource *r = rm->rm_list.first;
		for (; r != nullptr && res_idx > 0; res_idx--)
			r = r->r_next;
		if (r == nullptr)
			return ENOENT;
		ures.r_handle = handle(r);
		ures.r_parent = handle(rm);
		ures.r_device = handle(r->r_dev);
		// A region without a device keeps handle 0 and an empty name; a device that has no name
		// yet is reported as nomatch.
		if (r->r_dev != nullptr) {
			if (device_get_name(r->r_dev) != nullptr)
				snprintf(ures.r_devname, sizeof(ures.r_devname), "%s%d",
				    device_get_name(r->r_dev), device_get_unit(r->r_dev));
			else
				strlcpy(ures.r_devname, "nomatch", sizeof(ures.r_devname));
		}
		ures.r_start = static_cast<uint32_t>(r->r_start);
		ures.r_size = static_cast<uint32_t>(r->r_end - r->r_start + 1);
		ures.r_flags = r->r_flags;
	}
	return SYSCTL_OUT(req, &ures, sizeof(ures));
}

} // namespace

SYSCTL_NODE(_hw_bus, OID_AUTO, rman, CTLFLAG_RD, sysctl_rman, "kernel resource manager");

} // namespace kernel
