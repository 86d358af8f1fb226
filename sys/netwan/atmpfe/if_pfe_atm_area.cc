// The "at-" device's ATM area: found through the device's context, which
// names the ATM driver record.

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_var.h"
#include "sys/syslog.h"
#include "sys/systm.h"

#include "sys/stdarg.h"

namespace kernel {

atm_pfe_area *
if_pfe_atm_area(const ifd *d)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr || c->pc_driver != &if_pfe_atm_driver || c->pc_size < sizeof(atm_pfe_device))
		return nullptr;
	return &reinterpret_cast<atm_pfe_device *>(c)->area;
}

bool
if_pfe_atm_gen2(const ifd *d)
{
	const atm_pfe_area *a = if_pfe_atm_area(d);
	return a != nullptr && reinterpret_cast<const atm_pfe_device *>(if_pfe_ctx(d))->ad_gen != 0;
}

bool
if_pfe_atm_traced(const ifd *d, uint32_t bit)
{
	return if_pfe_traced(d, bit);
}

void
if_pfe_atm_trace(const ifd *d, uint32_t bit, const char *fmt, ...)
{
	if (!if_pfe_atm_traced(d, bit))
		return;
	va_list ap;
	va_start(ap, fmt);
	logv(LOG_DEBUG, 10, fmt, ap);
	va_end(ap);
}

} // namespace kernel
