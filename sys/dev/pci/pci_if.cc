// The method descriptors of the bridge interface (what a PCI bus asks of
// the bridge above it) and of the bus's own interface, with defaults.

#include "dev/pci/pcivar.h"
#include "sys/errno.h"

namespace kernel {

namespace {

// A bridge that cannot route interrupts answers "no interrupt".
int
null_route_interrupt(device_t, device_t, int)
{
	return PCI_INVALID_IRQ;
}

// Firmware without an opinion leaves the proposed sleep state.
int
keep_sleep_state(device_t, device_t, int *)
{
	return 0;
}

} // namespace

#define PCI_IF_METHOD(NAME, DEFAULT)                                          \
	extern kobjop_desc NAME##_desc;                                       \
	static kobj_method NAME##_default = {&NAME##_desc,                    \
	    reinterpret_cast<kobjop_t>(reinterpret_cast<void (*)()>(DEFAULT))}; \
	kobjop_desc NAME##_desc = {0, &NAME##_default}

PCI_IF_METHOD(pcib_maxslots, kobj_error_method);
PCI_IF_METHOD(pcib_read_config, kobj_error_method);
PCI_IF_METHOD(pcib_write_config, kobj_error_method);
PCI_IF_METHOD(pcib_route_interrupt, null_route_interrupt);

PCI_IF_METHOD(pci_read_config, kobj_error_method);
PCI_IF_METHOD(pci_write_config, kobj_error_method);
PCI_IF_METHOD(pci_enable_busmaster, kobj_error_method);
PCI_IF_METHOD(pci_disable_busmaster, kobj_error_method);
PCI_IF_METHOD(pci_enable_io, kobj_error_method);
PCI_IF_METHOD(pci_disable_io, kobj_error_method);
PCI_IF_METHOD(pci_get_powerstate, kobj_error_method);
PCI_IF_METHOD(pci_set_powerstate, kobj_error_method);
PCI_IF_METHOD(pci_assign_interrupt, kobj_error_method);

PCI_IF_METHOD(acpi_pwr_for_sleep, keep_sleep_state);

} // namespace kernel
