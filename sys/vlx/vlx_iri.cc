// Internal addresses and host names formed from the chassis number and
// the engine's slot.

#include "vlx/vlx_iri.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

char vlx_hostname[256] = "unknown";

namespace {

constexpr uint32_t SCC_CHASSIS = 16;

uint32_t
net_order(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	uint8_t bytes[4] = {a, b, c, d};
	uint32_t v;
	memcpy(&v, bytes, 4);
	return v;
}

} // namespace

bool
iri_chassis_ok(uint32_t chassis)
{
	return chassis == 0 || chassis == SCC_CHASSIS ||
	    (chassis >= 1 && chassis <= uint32_t(vlx_router_max_lcc_slots));
}

uint32_t
iri_ipv4addr_local(uint32_t chassis, uint32_t slot, int other)
{
	if (!iri_chassis_ok(chassis) || slot > 1)
		return 0;
	if (other)
		slot ^= 1;
	return net_order(10, uint8_t(chassis), 0, uint8_t(slot == 0 ? 4 : 5));
}

uint32_t
iri_ipv4addr_chassis_re(uint32_t chassis, uint32_t slot)
{
	return iri_ipv4addr_local(chassis, slot, 0);
}

uint32_t
iri_ipv4addr_chassis_re0(uint32_t chassis)
{
	return iri_ipv4addr_local(chassis, 0, 0);
}

uint32_t
iri_ipv4addr_chassis_re1(uint32_t chassis)
{
	return iri_ipv4addr_local(chassis, 1, 0);
}

uint32_t
iri_ipv4addr_scc_re(uint32_t slot)
{
	return iri_ipv4addr_local(SCC_CHASSIS, slot, 0);
}

uint32_t
iri_ipv4addr_scc_re0()
{
	return iri_ipv4addr_scc_re(0);
}

uint32_t
iri_ipv4addr_scc_re1()
{
	return iri_ipv4addr_scc_re(1);
}

uint32_t
iri_ipv4addr_re(uint32_t slot)
{
	return iri_ipv4addr_local(vlx_re_chassis(), slot, 0);
}

uint32_t
iri_ipv4addr_re0()
{
	return iri_ipv4addr_re(0);
}

uint32_t
iri_ipv4addr_re1()
{
	return iri_ipv4addr_re(1);
}

uint32_t
iri_ipv4addr_my_re()
{
	return iri_ipv4addr_local(vlx_re_chassis(), uint32_t(vlx_re_slotid), 0);
}

uint32_t
iri_tnp_addr_my_re()
{
	uint32_t a = iri_ipv4addr_my_re();
	uint8_t b[4];
	memcpy(b, &a, 4);
	return uint32_t(b[2]) << 8 | b[3];
}

int
iri_ipaddr_from_tnp(uint32_t chassis, uint32_t tnp_address, int family, uint8_t *dst)
{
	if (!iri_chassis_ok(chassis) || dst == nullptr)
		return 0;
	uint8_t h = uint8_t(tnp_address >> 8), l = uint8_t(tnp_address);
	if (family == 2) {
		const uint8_t a[4] = {10, uint8_t(chassis), h, l};
		memcpy(dst, a, 4);
		return 1;
	}
	if (family == 28) {
		const uint8_t a[16] = {0xfe, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, uint8_t(chassis), 0, 0, h, l};
		memcpy(dst, a, 16);
		return 1;
	}
	return 0;
}

int
vlhost_sys_hostname_form(char *buf, size_t size, uint32_t chassis, uint32_t slot)
{
	if (buf == nullptr || size == 0 || slot > 1)
		return EINVAL;
	int n;
	if (chassis == 0)
		n = snprintf(buf, size, "%s%d", "re", int(slot));
	else if (chassis == SCC_CHASSIS)
		n = snprintf(buf, size, "%s-%s%d", "scc", "re", int(slot));
	else if (chassis >= 1 && chassis <= uint32_t(vlx_router_max_lcc_slots))
		n = snprintf(buf, size, "%s%d-%s%d", "lcc", int(chassis - 1), "re", int(slot));
	else
		return EINVAL;
	return n < 0 || size_t(n) >= size ? ENOMEM : 0;
}

int
vlx_sethostname(uint32_t chassis, uint32_t slot)
{
	char name[sizeof(vlx_hostname)];
	int error = vlhost_sys_hostname_form(name, sizeof(name), chassis, slot);
	if (error == 0)
		strlcpy(vlx_hostname, name, sizeof(vlx_hostname));
	return error;
}

SYSCTL_STRING(_kern, OID_AUTO, tarvo_hostname, CTLFLAG_RD, vlx_hostname, sizeof(vlx_hostname), "");

i2c_macaddr_ vlx_chassis_macaddrs;
SYSCTL_DECL(_hw_chassis);
SYSCTL_STRUCT(_hw_chassis, OID_AUTO, macaddrs, CTLFLAG_RW, &vlx_chassis_macaddrs, i2c_macaddr_,
    "chassis mac addresses");

} // namespace kernel
