// A new current address for an Ethernet device: its station entry in the
// destination filter moves with it, the permanent address stays.

#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

int
ether_set_lladdr(ifd *d, const uint8_t *mac)
{
	ether_ifd *e = d != nullptr ? d->ifd_ether : nullptr;
	if (e == nullptr || mac == nullptr)
		return EINVAL;
	if (ether_is_group(mac))
		return EINVAL;
	uint8_t old[ETHER_ADDR_LEN];
	memcpy(old, e->ed_lladdr.sdl_data, ETHER_ADDR_LEN);
	if (memcmp(old, mac, ETHER_ADDR_LEN) == 0)
		return 0;
	// The new station entry first: the filter never lacks one.
	int error = i802_filter_add(&e->ed_filter, ETHER_ADDR_LEN * 8, mac, I802FF_DEVICE, M_WAITOK,
	    nullptr, nullptr);
	if (error == EEXIST)
		error = 0;	// the permanent address coming back
	if (error != 0)
		return error;
	(void)i802_filter_remove(&e->ed_filter, ETHER_ADDR_LEN * 8, old, I802FF_DEVICE, nullptr,
	    nullptr, nullptr);
	memcpy(e->ed_lladdr.sdl_data, mac, ETHER_ADDR_LEN);
	// The engines learn a device's address only from its whole
	// configuration, which they are sent for flags, media and keepalive
	// changes together (0x0e): the address is reported as all three.
	ifd_change(d, 0x0e);
	return 0;
}

int
ether_change_lladdr(const uint8_t *rec, uint32_t len, const uint8_t **mac)
{
	*mac = nullptr;
	if (rec == nullptr || len == 0)
		return 0;
	const uint8_t *a = nullptr;
	if (ether_lladdr_check(rec, len, &a) != 0 || ether_is_group(a))
		return EINVAL;
	*mac = a;
	return 0;
}

} // namespace kernel
