// The services channel table's console dump, behind net.dump_channels.

#include "net/if_var.h"
#include "netpfe/if/if_pfe_services_chan.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
dump_control(const services_control_rec *r)
{
	if (r == nullptr) {
		printf("Invalid control block %p\n", static_cast<const void *>(r));
		return;
	}
	printf("Control IFL %u has ifd %p, nic %d\n", r->scr_key, static_cast<void *>(r->scr_ifl),
	    int(r->scr_fpc));
}

void
dump_user(const services_user_rec *r)
{
	if (r == nullptr) {
		printf("Invalid user block %p\n", static_cast<const void *>(r));
		return;
	}
	const uint16_t ochannel = r->sur_ifl != nullptr ? r->sur_ifl->ifl_ochannel : 0;
	printf("User IFL %u has ifl %p, alias %u, bindex = %d, ochannel = %u\n", r->sur_key,
	    static_cast<void *>(r->sur_ifl), r->sur_alias, int(r->sur_channel), unsigned(ochannel));
}

template <class R>
bool
dump_tree(patroot *root, void (*one)(const R *))
{
	bool any = false;
	for (patnode *n = patricia_find_next(root, nullptr); n != nullptr;
	     n = patricia_find_next(root, n)) {
		one(reinterpret_cast<const R *>(n));
		any = true;
	}
	return any;
}

int
if_pfe_services_dump_channels(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int value = 0;
	int error = sysctl_handle_int(oidp, &value, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (value == 2) {
		services_debug = !services_debug;
		printf("%s, flipped the service debug to %d", "if_pfe_services_dump_channels",
		    services_debug);
	}
	if_pfe_services_dump(value);
	return 0;
}

} // namespace

void
if_pfe_services_dump(int value)
{
	// Any use sets the tables up; a lookup does.
	(void)if_pfe_services_control_find(0);
	printf("Control tree:\n");
	if (!dump_tree<services_control_rec>(&services_control_ifl_root, dump_control))
		printf("Control tree is empty\n");
	printf("\n");
	printf("User tree:\n");
	if (!dump_tree<services_user_rec>(&services_user_ifl_root, dump_user))
		printf("User tree is empty\n");
	int ochannels = 0;
	for (uint32_t i = 0; i < 16382 && i < SERVICES_IFL_BITS; i++) {
		if (!((services_ifl_bitstr[i >> 3] >> (i & 7)) & 1))
			continue;
		ifl *l = ifl_by_index(i);
		if (l == nullptr) {
			kern_log(LOG_CRIT,
			    "%s: family inet or inet6 for ifl index %d is not present in the system\n",
			    "if_pfe_services_dump", int(i));
			continue;
		}
		ochannels++;
		if (value == 1)
			printf("IFL %s.%d has ochannel = %u\n",
			    l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "", int(l->ifl_unit),
			    unsigned(l->ifl_ochannel));
	}
	printf("services_ifl_count=%d, ochannel_count=%d", int(services_ifl_count), ochannels);
}

SYSCTL_PROC(_net, OID_AUTO, dump_channels, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    if_pfe_services_dump_channels, "I", "Dump service channel Table");

} // namespace kernel
