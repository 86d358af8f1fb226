// The diskless boot's interface, configured before the root mount.

#include "netrtsock/rtsock_bootif.h"

#include "net/net_request.h"
#include "netrtsock/rtsock_if.h"
#include "netrtsock/rtsock_var.h"
#include "nfsclient/nfsargs.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

int
rts_bootif_parse(const nfs_boot_ifreq *rq, rts_bootif *out, const char **why)
{
	*out = {};
	*why = nullptr;
	size_t len = strnlen(rq->ifra_name, sizeof rq->ifra_name);
	if (len == 0 || len == sizeof rq->ifra_name) {
		*why = "interface name";
		return EINVAL;
	}
	// "em0.2" names unit 2 of em0; a name without a unit means unit 0.
	size_t dev = len;
	size_t dot = len;
	while (dot > 0 && rq->ifra_name[dot - 1] != '.')
		dot--;
	if (dot > 1 && dot < len) {
		uint32_t unit = 0;
		bool digits = len - dot <= 9;
		for (size_t i = dot; i < len && digits; i++) {
			char c = rq->ifra_name[i];
			digits = c >= '0' && c <= '9';
			unit = unit * 10 + uint32_t(c - '0');
		}
		if (digits) {
			dev = dot - 1;
			out->unit = unit;
		}
	}
	memcpy(out->name, rq->ifra_name, dev);
	out->name[dev] = '\0';
	if (rq->ifra_addr.sin_family != AF_INET) {
		*why = "the address is not IPv4";
		return EINVAL;
	}
	memcpy(out->addr, &rq->ifra_addr.sin_addr, 4);
	if (rq->ifra_addr.sin_addr == 0) {
		*why = "no address";
		return EINVAL;
	}
	uint32_t mask = be32(rq->ifra_mask.sin_addr);
	uint8_t plen = 0;
	while (plen < 32 && (mask & (0x80000000u >> plen)))
		plen++;
	if (plen == 0 || (plen < 32 && (mask << plen) != 0)) {
		*why = "the mask is not contiguous ones";
		return EINVAL;
	}
	out->plen = plen;
	return 0;
}

namespace {

void
prefix_of(prefix *p, uint16_t plen, uint8_t *addr)
{
	p->pfx_plen = plen;
	p->pfx_addr = addr;
	p->pfx_addrlen = 4 * ((plen + 31u) / 32);
}

} // namespace

int
rts_bootif_configure(const rts_bootif &b, const char **step)
{
	uint8_t name[60];
	uint32_t namelen = uint32_t(strnlen(b.name, sizeof b.name)) + 1;
	memcpy(name, b.name, namelen);
	mbuf *reply = nullptr;
	int error;

	// The device up (its state word 0).
	ifdev_msg d{};
	d.ifdm_hdr.rtm_type = RTS_IFD_TYPE;
	d.ifdm_hdr.rtm_op = RTM_CHANGE;
	d.ifdm_name = name;
	d.ifdm_name_len = namelen;
	error = rts_ifdmproc(&d, &reply, nullptr);
	rts_free_mbuf_pktlist(reply);	// no reply is wanted
	reply = nullptr;
	if (error > 0) {
		*step = "device";
		return error;
	}

	ifl_msg l{};
	l.iflm_hdr.rtm_type = RTS_IFL_TYPE;
	l.iflm_hdr.rtm_op = RTM_ADD;
	l.iflm_name = name;
	l.iflm_name_len = namelen;
	l.iflm_unit = b.unit;
	error = rts_iflmproc(&l, &reply, nullptr);
	rts_free_mbuf_pktlist(reply);	// no reply is wanted
	reply = nullptr;
	if (error > 0) {
		*step = "unit";
		return error;
	}

	iff_msg f{};
	f.iffm_hdr.rtm_type = RTS_IFF_TYPE;
	f.iffm_hdr.rtm_op = RTM_ADD;
	f.iffm_ifd_name = name;
	f.iffm_ifd_name_len = namelen;
	f.iffm_subunit = b.unit;
	f.iffm_af = AF_INET;
	error = rts_iffmproc(&f, &reply, nullptr);
	rts_free_mbuf_pktlist(reply);	// no reply is wanted
	reply = nullptr;
	if (error > 0) {
		*step = "family";
		return error;
	}

	// Our address as a /32, and its subnet.
	uint8_t local[4], net[4];
	memcpy(local, b.addr, 4);
	uint32_t mask = b.plen == 0 ? 0 : ~0u << (32 - b.plen);
	uint32_t v = be32_get(local) & mask;
	for (int i = 0; i < 4; i++)
		net[i] = uint8_t(v >> (24 - 8 * i));
	ifa_msg a{};
	a.ifam_hdr.rtm_type = RTS_IFA_TYPE;
	a.ifam_hdr.rtm_op = RTM_ADD;
	a.ifam_devname = name;
	a.ifam_devname_len = namelen;
	a.ifam_unit = uint16_t(b.unit);
	a.ifam_family = AF_INET;
	a.ifam_plen = b.plen;
	prefix_of(&a.ifam_local, 32, local);
	prefix_of(&a.ifam_dest, b.plen, b.plen == 32 ? local : net);
	error = rts_ifamproc(&a, &reply, nullptr);
	rts_free_mbuf_pktlist(reply);	// no reply is wanted
	if (error > 0) {
		*step = "address";
		return error;
	}
	return 0;
}

namespace {

// After the devices have attached and before process 1 mounts the root.
void
rts_bootif_init(void *)
{
	const nfs_boot_ifreq *rq = nfs_diskless_bootif();
	if (rq == nullptr)
		return;
	const nfs_boot_sin &gw = nfs_diskless_valid == 1 ? nfs_diskless.mygateway :
	    nfsv3_diskless.mygateway;
	if (gw.sin_len != 0 && gw.sin_addr != 0) {
		const auto *g = reinterpret_cast<const uint8_t *>(&gw.sin_addr);
		printf("diskless: the gateway %u.%u.%u.%u of the boot record is ignored: "
		    "no default route is added\n", g[0], g[1], g[2], g[3]);
	}
	rts_bootif b;
	const char *why;
	if (rts_bootif_parse(rq, &b, &why) != 0) {
		printf("diskless: the boot interface is not configured: %s\n", why);
		return;
	}
	const char *step = nullptr;
	int error;
	{
		mtx_guard g(&Giant);
		error = rts_bootif_configure(b, &step);
	}
	if (error != 0)
		printf("diskless: boot interface %s.%u: the %s request failed: %d\n", b.name, b.unit,
		    step, error);
	else
		printf("diskless: boot interface %s.%u %u.%u.%u.%u/%u\n", b.name, b.unit, b.addr[0],
		    b.addr[1], b.addr[2], b.addr[3], b.plen);
}

} // namespace

SYSINIT(rts_bootif, SI_SUB_ROOT_CONF, SI_ORDER_ANY, rts_bootif_init, nullptr);

} // namespace kernel
