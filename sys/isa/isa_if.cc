// The ISA interface's method descriptors. A bus without a plug-and-play
// matcher answers that nothing matches; one without configurations
// refuses them. The ACPI identifier probe defaults to no match.

#include "sys/errno.h"
#include "isa/isavar.h"

namespace kernel {

namespace {

#define ISA_ERROR_METHOD \
	reinterpret_cast<kobjop_t>(reinterpret_cast<void (*)()>(kobj_error_method))

void
isa_null_config_callback(device_t, device_t, isa_config_cb *, void *)
{
}

kobj_method isa_pnp_probe_default = {&isa_pnp_probe_desc, ISA_ERROR_METHOD};
kobj_method isa_add_config_default = {&isa_add_config_desc, ISA_ERROR_METHOD};
kobj_method isa_set_config_callback_default =
    KOBJMETHOD(isa_set_config_callback, isa_null_config_callback);
kobj_method acpi_id_probe_default = KOBJMETHOD(acpi_id_probe, acpi_generic_id_probe);

} // namespace

kobjop_desc isa_pnp_probe_desc = {0, &isa_pnp_probe_default};
kobjop_desc isa_add_config_desc = {0, &isa_add_config_default};
kobjop_desc isa_set_config_callback_desc = {0, &isa_set_config_callback_default};
kobjop_desc acpi_id_probe_desc = {0, &acpi_id_probe_default};

char *
acpi_generic_id_probe(device_t, device_t, char **)
{
	return nullptr;
}

} // namespace kernel
