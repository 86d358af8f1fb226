// The machine services the nexus relies on: interrupt vectors with a
// source, handler installation and device-memory mappings, reached
// through hooks so that the nexus runs unchanged over fakes.

#include "sys/errno.h"
#include "machine/intr_machdep.h"
#include "machine/nexusvar.h"

namespace kernel {

namespace {

// The 8259 pair's lines 0-15 are the vectors with a source until the
// interrupt-source layer answers for itself.
bool
atpic_source_present(int vector)
{
	return vector >= 0 && vector < 16;
}

int
md_config_intr(int vector, int trig, int pol)
{
	return intr_config_intr(vector, intr_trigger(trig), intr_polarity(pol));
}

} // namespace

constinit nexus_md_ops nexus_md = {atpic_source_present, intr_add_handler,
	intr_remove_handler, md_config_intr, nullptr, nullptr};

int
nexus_irq_regions(bool (*present)(int), int (*add)(void *, u_long, u_long), void *arg)
{
	int run = -1;	// first vector of the open run
	for (int v = 0; v <= NEXUS_MAX_VECTOR; v++) {
		if (present(v)) {
			if (run < 0)
				run = v;
			continue;
		}
		if (run >= 0) {
			int error = add(arg, run, v - 1);
			if (error != 0)
				return error;
			run = -1;
		}
	}
	if (run >= 0)
		return add(arg, run, NEXUS_MAX_VECTOR);
	return 0;
}

int
nexus_map_memory(u_long start, u_long size, uintptr_t *vap)
{
	constexpr u_long PAGE_MASK_ = 0xfff;
	if (size == 0)
		return EINVAL;
	if (start + size - 1 <= NEXUS_ISA_MEM_END) {
		*vap = NEXUS_ISA_HOLE_VA + start;
		return 0;
	}
	if (nexus_md.mapdev == nullptr)
		return ENXIO;
	u_long offset = start & PAGE_MASK_;
	void *va = nexus_md.mapdev(start - offset, size + offset);
	if (va == nullptr)
		return ENOMEM;
	*vap = reinterpret_cast<uintptr_t>(va) + offset;
	return 0;
}

void
nexus_unmap_memory(uintptr_t va, u_long size)
{
	if (nexus_md.unmapdev != nullptr)
		nexus_md.unmapdev(va, size);
}

int
nexus_intr_add_handler(const char *name, int vector, driver_intr_t *handler, void *arg,
    int flags, void **cookiep)
{
	if (nexus_md.intr_add_handler == nullptr)
		return EOPNOTSUPP;
	return nexus_md.intr_add_handler(name, vector, handler, arg, flags, cookiep);
}

int
nexus_intr_remove_handler(void *cookie)
{
	if (nexus_md.intr_remove_handler == nullptr)
		return EOPNOTSUPP;
	return nexus_md.intr_remove_handler(cookie);
}

int
nexus_intr_config_intr(int vector, int trig, int pol)
{
	if (nexus_md.intr_config_intr == nullptr)
		return EOPNOTSUPP;
	return nexus_md.intr_config_intr(vector, trig, pol);
}

} // namespace kernel
