// The keepalive record of a device, kept for its media's keepalives.

#include "netpfe/if/if_pfe_ifd.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
ka_free(if_pfe_context *c)
{
	if (c->pc_ka != nullptr) {
		free(c->pc_ka, M_PFECTX);
		c->pc_ka = nullptr;
	}
}

} // namespace

int
if_pfe_set_ka_func(ifd *d, const uint8_t *ka, uint32_t ka_len, if_pfe_ka_config_t config,
    uint32_t min_length)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr)
		return EINVAL;
	if (ka == nullptr || config == nullptr) {
		if (ka == nullptr && config != nullptr)
			(void)config(d, nullptr, nullptr);
		ka_free(c);
		return 0;
	}
	// The record's own length must be held, and must hold its head and
	// name, before anything in it is read.
	uint32_t total = ka_len >= 1 ? ka[0] : 0;
	if (total < min_length || total > ka_len) {
		kern_log(LOG_CRIT, "%s: sdl_len < sizeof_ka_struct\n", d->ifd_name);
		return EINVAL;
	}
	uint32_t head = total >= 10 ? 12u + ka[9] : ~0u;
	if (head > total) {
		kern_log(LOG_CRIT, "%s: sdl_len < sizeof_ka_struct\n", d->ifd_name);
		return EINVAL;
	}
	if (c->pc_ka == nullptr) {
		c->pc_ka = static_cast<uint8_t *>(malloc(IF_PFE_KA_REC_MAX, M_PFECTX, M_NOWAIT));
		if (c->pc_ka == nullptr)
			return ENOMEM;
	}
	memset(c->pc_ka, 0, IF_PFE_KA_REC_MAX);
	memcpy(c->pc_ka, ka, total);
	(void)config(d, nullptr, c->pc_ka + head);
	return 0;
}

} // namespace kernel
