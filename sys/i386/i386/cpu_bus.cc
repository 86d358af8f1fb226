// The CPU bus: one device per processor under the legacy bus, itself a
// small bus for per-CPU drivers such as frequency control.

#include "sys/bus_private.h"
#include "sys/bus_if.h"
#include "sys/cpu.h"
#include "sys/errno.h"
#include "sys/pcpu.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Gives each child added to a CPU bus its own cpu_device record, which cpu_add_child allocates and
// stores as the child's ivars. cpu_read_ivar and cpu_get_rlist fetch the record back from the
// child, so the generic resource methods in the table work on that child's resource list. The
// driver is registered under the legacy bus, and a bus's unit number decides which pcpu its
// children report.
struct cpu_device {
	resource_list cd_rl;
	pcpu *cd_pcpu;		// of the CPU this bus stands for
};

device_t
cpu_add_child(device_t bus, int order, const char *name, int unit)
{
	auto *cd = static_cast<cpu_device *>(malloc(sizeof(cpu_device), M_DEVBUF,
	    M_NOWAIT | M_ZERO));
	if (cd == nullptr)
		return nullptr;
	resource_list_init(&cd->cd_rl);
	// The unit number of the bus serves as the CPU id. A failed lookup is not an error: the null
	// pointer is stored and pc_device is left alone.
	cd->cd_pcpu = pcpu_find(device_get_unit(bus));
	device_t child = device_add_child_ordered(bus, order, name, unit);
	if (child == nullptr) {
		// The record is not yet attached to a child, so nothing else would free it on this path.
		free(cd, M_DEVBUF);
		return nullptr;
	}
	if (cd->cd_pcpu != nullptr)
		cd->cd_pcpu->pc_device = child;
	device_set_ivars(child, cd);
	return child;
}

int
cpu_read_ivar(device_t, device_t child, int index, uintptr_t *result)
{
	auto *cd = static_cast<cpu_device *>(device_get_ivars(child));
	// ENOENT covers both an unknown index and a child without a record. A null cd_pcpu still
	// succeeds and yields 0.
	if (index != CPU_IVAR_PCPU || cd == nullptr)
		return ENOENT;
	*result = reinterpret_cast<uintptr_t>(cd->cd_pcpu);
	return 0;
}

resource_list *
cpu_get_rlist(device_t, device_t child)
{
	auto *cd = static_cast<cpu_device *>(device_get_ivars(child));
	return cd != nullptr ? &cd->cd_rl : nullptr;
}

kobj_method cpu_methods[] = {
	KOBJMETHOD(device_probe, bus_generic_probe),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD(device_detach, bus_generic_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
	KOBJMETHOD(bus_add_child, cpu_add_child),
	KOBJMETHOD(bus_read_ivar, cpu_read_ivar),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD(bus_get_resource_list, cpu_get_rlist),
	KOBJMETHOD(bus_get_resource, bus_generic_rl_get_resource),
	KOBJMETHOD(bus_set_resource, bus_generic_rl_set_resource),
	KOBJMETHOD(bus_alloc_resource, bus_generic_rl_alloc_resource),
	KOBJMETHOD(bus_release_resource, bus_generic_rl_release_resource),
	KOBJMETHOD(bus_driver_added, bus_generic_driver_added),
	KOBJMETHOD(bus_activate_resource, bus_generic_activate_resource),
	KOBJMETHOD(bus_deactivate_resource, bus_generic_deactivate_resource),
	KOBJMETHOD(bus_setup_intr, bus_generic_setup_intr),
	KOBJMETHOD(bus_teardown_intr, bus_generic_teardown_intr),
	KOBJMETHOD_END,
};

} // namespace

devclass_t cpu_devclass;
constinit driver_t cpu_driver = {"cpu", cpu_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(cpu, legacy, ::kernel::cpu_driver, ::kernel::cpu_devclass, nullptr, nullptr);
