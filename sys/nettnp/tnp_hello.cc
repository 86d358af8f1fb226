// TNP hellos: once a second per TNP interface in every version learned
// neighbours use (always version 3), expiry of silent neighbours every 3
// seconds, and the table updates of a received hello.

#include "net/if_var.h"
#include "nettnp/tnp_var.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_mastership.h"

namespace kernel {

int tnp_disable_hello;
int tnp_detect_collisions;
static int tnp_hello_warnings;

// Hello timing, milliseconds.
inline constexpr uint16_t TNP_HELLO_INTERVAL = 1000;
inline constexpr uint16_t TNP_HELLO_HOLD = 3000;
inline constexpr int TNP_HELLO_MAX_RECORDS = 9;

void
tnp_hello_send(ifl *ifp, int version)
{
	if (tnp_disable_hello)
		return;
	tnp_neighbor *self = tnp_neighbor_lookup(tnp_local_addr, ifp);
	if (self == nullptr)
		return;
	bool longrec = tnp_version_is_long(version);
	int reclen = longrec ? 8 : 4;
	int nrec = tnp_addr_chassis_server != 0 ? 2 : 1;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	m->data += 40;	// room for the TNP and link headers
	uint8_t *p = reinterpret_cast<uint8_t *>(m->data);
	int len = 4 + nrec * reclen;
	memset(p, 0, len);
	be16_put(p, TNP_HELLO_INTERVAL);
	be16_put(p + 2, TNP_HELLO_HOLD);
	uint32_t addrs[2] = {tnp_local_addr, tnp_addr_chassis_server};
	for (int i = 0; i < nrec; i++) {
		uint8_t *r = p + 4 + i * reclen;
		be16_put(r, self->mtu);
		if (longrec) {
			r[3] = self->preference;
			be32_put(r + 4, addrs[i]);
		} else {
			r[2] = uint8_t(addrs[i]);
			r[3] = self->preference;
		}
	}
	m->len = len;
	m_pkthdr(m).len = len;
	(void)tnp_output(m, TNP_ADDR_BCAST, TNP_PROTO_HELLO, ifp, nullptr, version);
}

void
tnp_hello_timeout(void *arg)
{
	auto *ifp = static_cast<ifl *>(arg);
	if (tnp_neighbor_count[1] != 0)
		tnp_hello_send(ifp, 1);
	if (tnp_neighbor_count[2] != 0)
		tnp_hello_send(ifp, 2);
	tnp_hello_send(ifp, 3);
	iff *f = tnp_iff_of(ifp);
	if (f != nullptr && f->iff_ext != nullptr) {
		auto *x = static_cast<tnp_iff_ext *>(f->iff_ext);
		if (x->timers_running)
			(void)callout_reset(&x->hello_timer, hz, tnp_hello_timeout, ifp);
	}
}

void
tnp_expire_timeout(void *arg)
{
	auto *ifp = static_cast<ifl *>(arg);
	if (!tnp_debug_mode) {
		uint32_t now = uint32_t(time_uptime);
		for (tnp_neighbor &nb : tnp_neighbor_table)
			if (nb.address != 0 && nb.interface == ifp && nb.expiry != 0 &&
			    nb.expiry < now)
				tnp_neighbor_delete(&nb);
	}
	iff *f = tnp_iff_of(ifp);
	if (f != nullptr && f->iff_ext != nullptr) {
		auto *x = static_cast<tnp_iff_ext *>(f->iff_ext);
		if (x->timers_running)
			(void)callout_reset(&x->expire_timer, 3 * hz, tnp_expire_timeout, ifp);
	}
}

void
tnp_hello_input(mbuf *m, const uint8_t *linkhdr)
{
	ifl *ifp = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	if (tnp_disable_hello || ifp == nullptr) {
		m_freem(m);
		return;
	}
	uint8_t b0 = uint8_t(m->data[0]);
	int hdrlen = tnp_hdrlen_of(b0);
	int version = tnp_hdr_version(b0);
	int reclen = (version & 3) == 2 || (version & 3) == 3 ? 8 : 4;
	int payload = m_pkthdr(m).len - hdrlen;
	if (payload < 4 + reclen || payload - 4 > TNP_HELLO_MAX_RECORDS * reclen) {
		m_freem(m);
		return;
	}
	uint8_t buf[4 + TNP_HELLO_MAX_RECORDS * 8];
	m_copydata(m, hdrlen, payload, buf);
	m_freem(m);
	uint32_t expiry = uint32_t(time_uptime) + be16_get(buf + 2) / 1000;
	const uint8_t *srcmac = linkhdr + 6;
	int nrec = (payload - 4) / reclen;
	for (int i = 0; i < nrec; i++) {
		const uint8_t *r = buf + 4 + i * reclen;
		tnp_hello_rec rec;
		rec.mtu = be16_get(r);
		if (reclen == 8) {
			rec.preference = r[3];
			rec.address = be32_get(r + 4);
		} else {
			rec.address = r[2] == TNP_ADDR_BCAST_V1 ? uint32_t(TNP_ADDR_BCAST) : r[2];
			rec.preference = r[3];
		}
		if (rec.address == 0)
			continue;
		tnp_neighbor *nb = tnp_neighbor_lookup(rec.address, nullptr);
		bool master = tnp_master_re == 1;
		if (tnp_hello_warnings < 100) {
			if (rec.address == (tnp_chassis_id << 24) + 1 && master) {
				tnp_hello_warnings++;
				printf("%s Received TNP server hello when we were master!\n",
				    "tnp_hello_input");
			} else if (rec.address == ((tnp_chassis_id << 24) | 6) && !master &&
			    rec.address == tnp_addr_chassis_server) {
				tnp_hello_warnings++;
				printf("%s Received TNP backup hello when we were backup!\n",
				    "tnp_hello_input");
			}
		}
		if (nb != nullptr && tnp_detect_collisions && nb->interface != nullptr &&
		    nb->interface->ifl_index == ifp->ifl_index && memcmp(nb->linkhdr, srcmac, 6) != 0) {
			const uint8_t *e = nb->linkhdr;
			kern_log(LOG_ERR,
			    "Duplicate tnp address %#x receievedon interface %d from mac "
			    "%02x:%02x:%02x:%02x:%02x:%02x nb table mac address "
			    "%02x:%02x:%02x:%02x:%02x:%02x\n",
			    rec.address, int(ifp->ifl_index), srcmac[0], srcmac[1], srcmac[2],
			    srcmac[3], srcmac[4], srcmac[5], e[0], e[1], e[2], e[3], e[4], e[5]);
			nb->duplicate = 1;
			tnpstat.in[TNPS_DUP_ADDR]++;
			return;
		}
		if (nb != nullptr)
			(void)tnp_neighbor_update(nb, &rec, version, srcmac, expiry, ifp);
		else
			nb = tnp_neighbor_add(&rec, version, srcmac, expiry, ifp, 0);
		// A backup that hears the master takes the backup alias, so that
		// the boards can tell the two engines of the chassis apart.
		if (nb != nullptr && !master && tnp_addr_chassis_server == 0 &&
		    rec.address == (tnp_chassis_id << 24) + TNP_ADDR_MASTER)
			(void)set_server_tnp_address((tnp_chassis_id << 24) | TNP_ADDR_BACKUP);
	}
}

} // namespace kernel
