// Fuzz target for the bytes an IPsec services tunnel takes from outside:
// the tunnel header link address of a unit's creation and change (from
// the configuring daemon), and the quoted packet of a message-too-big
// (from the network). The first byte picks: even, a unit made from the
// rest (and, when made, changed with the rest's second half and deleted
// again); odd, a message-too-big whose quoted packet and next-hop MTU
// are the rest, for the standing tunnel whose outbound SA is fixed at
// boot. A failed creation must leave no unit; the tunnel's MTU may only
// fall, never rise, and never below the unit's floor.
#include "fuzz_once.h"
#include <cstdint>
#include <cstring>

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "inet_fuzz_boot.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/ipsec/in_ipsec.h"
#include "net/ipsec/ipsec_sadb.h"
#include "netpfe/families/if_pfe_es.h"
#include "pfe_device_world.h"
#include "sys/socket.h"

using namespace kernel;
using inetfuzz::fault;

namespace {

constexpr uint32_t MADE = 2, STANDING = 1;
ifd *dev;
ifl *tunnel;

void
boot()
{
	inetfuzz::boot();
	if_pfe_es_attach(nullptr);
	dev = pfeworld::make_device(if_pfe_es_ifd_add, "es-0/0/0", 31, 40, 1600);
	// The standing tunnel to 10.9.0.2 through the table's transit route,
	// with its family and outbound SA.
	uint8_t ll[36] = {36, 18};
	ll[8] = 131;
	ll[10] = 20;
	ll[12] = 0x45;
	const uint8_t src[4] = {10, 1, 0, 1}, dst[4] = {10, 9, 0, 2};
	memcpy(ll + 24, src, 4);
	memcpy(ll + 28, dst, 4);
	memcpy(ll + 32, &inetfuzz::TABLE, 2);
	memcpy(ll + 34, &inetfuzz::TABLE, 2);
	ifl_msg u = {};
	u.iflm_unit = STANDING;
	u.iflm_lladdr = ll;
	u.iflm_lladdr_len = sizeof ll;
	if (ipsec_iflconfig(dev, nullptr, 1, &u, &tunnel) != 0)
		fault("no tunnel");
	iff_config_req fr = {};
	fr.af = AF_INET_RT;
	fr.rtbindex = inetfuzz::TABLE;
	iff *f = nullptr;
	if (in_ipsec_iffconfig(tunnel, nullptr, 1, &fr, &f, nullptr) != 0)
		fault("no family");
	uint8_t s[16] = {16, 2}, d[16] = {16, 2};
	memcpy(s + 4, src, 4);
	memcpy(d + 4, dst, 4);
	uint8_t auth[24] = {3, 0, 160, 0}, enc[28] = {3, 0, 192, 0};
	for (size_t i = 4; i < sizeof enc; i++)
		enc[i] = uint8_t(0x10 + 7 * i);	// no weak DES part
	ipsec_sadb_req rq = {};
	rq.ifl_index = tunnel->ifl_index;
	rq.mode = SADB_MODE_TUNNEL;
	rq.af = AF_INET;
	rq.direction = SADB_DIR_OUT;
	rq.proto = 50;
	rq.spi = 0x1234;
	rq.auth_key = auth;
	rq.auth_len = sizeof auth;
	rq.enc_key = enc;
	rq.enc_len = sizeof enc;
	rq.src = s;
	rq.src_len = sizeof s;
	rq.dst = d;
	rq.dst_len = sizeof d;
	ipsec_sadb_entry *sa = nullptr;
	if (ipsec_sadb_request(SADB_OP_ADD, 0, 3, "out", &rq, &sa) != 0)
		fault("no SA");
}

void
unit_bytes(const uint8_t *data, size_t size)
{
	ifl_msg m = {};
	m.iflm_unit = MADE;
	m.iflm_lladdr = const_cast<uint8_t *>(data);
	m.iflm_lladdr_len = uint32_t(size);
	ifl *l = nullptr;
	if (ipsec_iflconfig(dev, nullptr, 1, &m, &l) != 0) {
		if (l != nullptr || ifl_find(dev, MADE) != nullptr)
			fault("a refused unit left behind");
		return;
	}
	const size_t half = size / 2;
	ifl_msg c = {};
	c.iflm_unit = MADE;
	c.iflm_lladdr = const_cast<uint8_t *>(data + half);
	c.iflm_lladdr_len = uint32_t(size - half);
	(void)ipsec_iflconfig(dev, l, 2, &c, nullptr);
	if (ipsec_iflconfig(dev, l, 3, nullptr, nullptr) != 0 || ifl_find(dev, MADE) != nullptr)
		fault("unit not deleted");
}

void
too_big(const uint8_t *data, size_t size)
{
	uint8_t q[68] = {};
	memcpy(q, data, size < sizeof q ? size : sizeof q);
	uint32_t mtu = 0;
	if (size > sizeof q)
		memcpy(&mtu, data + sizeof q, size - sizeof q < 2 ? size - sizeof q : 2);
	sockaddr sa = {};
	sa.sa_len = 16;
	sa.sa_family = AF_INET_RT;
	memcpy(sa.sa_data + 2, q + 16, 4);
	const uint32_t before = ipsec_ifl_of(tunnel)->path_mtu;
	icmp_ctlparam p = {q, inetfuzz::W.t, mtu};
	es_ipsec_ctlinput(5, &sa, &p);
	const uint32_t after = ipsec_ifl_of(tunnel)->path_mtu;
	if (after > before || after < IPSEC_MTU_MIN)
		fault("the tunnel's MTU rose or fell below its floor");
}

} // namespace

FUZZ_TARGET(boot, 1, SIZE_MAX)
{
	if ((data[0] & 1) == 0)
		unit_bytes(data + 1, size - 1);
	else
		too_big(data + 1, size - 1);
}
