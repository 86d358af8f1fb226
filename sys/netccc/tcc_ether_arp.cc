// The translational cross-connect's ARP for its neighbour: requests while
// the neighbour's MAC is unknown, paced by one shared retry list and one
// callout, and learning from the replies.

#include "netccc/tcc_ether.h"

#include "net/if_stats.h"
#include "net/rnh/rnh.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

constexpr uint16_t DEV_STATE_NOTX = 0x200;
constexpr uint32_t DOWN = 0x1 | 0x2;
constexpr uint16_t ETHERTYPE_ARP = 0x0806;
const uint8_t BROADCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// The retry list, in due order: every entry is appended with now + interval.
tcc_ether_iff *retry_head;
tcc_ether_iff **retry_tail = &retry_head;
uint32_t retry_next_due;
callout retry_callout;
bool retry_callout_ready;

void
arm(uint32_t seconds)
{
	if (!retry_callout_ready) {
		callout_init(&retry_callout, 0);
		retry_callout_ready = true;
	}
	const int t = int(seconds) * hz;
	(void)callout_reset(&retry_callout, t > 0 ? t : 1, [](void *) { tcc_ether_arp_do_timeout(); },
	    nullptr);
}

void
append(tcc_ether_iff *t, uint32_t due)
{
	t->tcc_due = due;
	t->tcc_next = nullptr;
	t->tcc_prevp = retry_tail;
	*retry_tail = t;
	retry_tail = &t->tcc_next;
}

void
unlink(tcc_ether_iff *t)
{
	if (t->tcc_next != nullptr)
		t->tcc_next->tcc_prevp = t->tcc_prevp;
	else
		retry_tail = t->tcc_prevp;
	*t->tcc_prevp = t->tcc_next;
	t->tcc_next = nullptr;
	t->tcc_prevp = nullptr;
	t->tcc_due = 0;
}

uint32_t
now()
{
	return uint32_t(time_uptime);
}

} // namespace

tcc_ether_iff *
tcc_ether_arp_head()
{
	return retry_head;
}

uint32_t
tcc_ether_arp_next_due()
{
	return retry_next_due;
}

void
tcc_ether_arp_set_timeout(iff *f)
{
	tcc_ether_iff *t = tcc_of(f);
	if (t->tcc_prevp != nullptr)
		return;
	append(t, now() + tcc_ether_arp_timeout);
	if (retry_next_due == 0) {
		retry_next_due = t->tcc_due;
		arm(tcc_ether_arp_timeout);
	}
}

void
tcc_ether_arp_untimeout(iff *f)
{
	tcc_ether_iff *t = tcc_of(f);
	if (t->tcc_prevp == nullptr)
		return;
	unlink(t);
	if (retry_head == nullptr) {
		if (retry_callout_ready)
			(void)callout_stop(&retry_callout);
		retry_next_due = 0;
	}
}

void
tcc_ether_arp_do_timeout()
{
	const uint32_t t_now = now();
	// Each entry at most once per run: a re-listed one is due later.
	size_t left = 0;
	for (tcc_ether_iff *t = retry_head; t != nullptr; t = t->tcc_next)
		left++;
	while (left-- > 0 && retry_head != nullptr && retry_head->tcc_due <= t_now) {
		tcc_ether_iff *t = retry_head;
		unlink(t);
		(void)tcc_ether_arp_send(&t->ccc.base);
		append(t, t_now + tcc_ether_arp_timeout);
	}
	if (retry_head == nullptr) {
		retry_next_due = 0;
		return;
	}
	retry_next_due = retry_head->tcc_due;
	arm(retry_next_due > t_now ? retry_next_due - t_now : 0);
}

mbuf *
tcc_ether_arp_frame(const ifl *l, const uint8_t *dst, const tcc_arp &body)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	// The header the unit's tagging gives, whatever the device's length.
	uint8_t hdr[TCC_REWRITE_MAX];
	const int hl = tcc_ether_put_header(l, dst, ETHERTYPE_ARP, hdr);
	const int len = hl + TCC_ARP_LEN;
	// The frame ends near the buffer's end, leaving room in front.
	m->data += ((MHLEN - len) / 4) * 4;
	m->len = len;
	m_pkthdr(m).len = len;
	auto *p = reinterpret_cast<uint8_t *>(m->data);
	memcpy(p, hdr, size_t(hl));
	memcpy(p + hl, &body, sizeof(body));
	return m;
}

int
tcc_ether_arp_send(iff *f)
{
	tcc_ether_iff *t = tcc_of(f);
	ifl *l = f->iff_ifl;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || d->ifd_m.output == nullptr)
		return ENETDOWN;
	if (d->ifd_devflags & DEV_STATE_NOTX) {
		ifd_count_odrop(d);
		return ENOBUFS;
	}
	if ((d->ifd_ifflags & DOWN) || (l->ifl_flags & DOWN)) {
		ifd_count_odrop(d);
		return ENETDOWN;
	}
	tcc_arp a = {};
	be16_put(a.ar_hrd, 1);
	be16_put(a.ar_pro, 0x0800);
	a.ar_hln = 6;
	a.ar_pln = 4;
	be16_put(a.ar_op, 1);
	if (const uint8_t *mac = tcc_ether_dev_mac(d))
		memcpy(a.ar_sha, mac, 6);
	be32_put(a.ar_spa, t->tcc_local);
	be32_put(a.ar_tpa, t->tcc_remote);
	mbuf *m = tcc_ether_arp_frame(l, BROADCAST, a);
	if (m == nullptr)
		return ENOBUFS;
	return tcc_ether_send(l, m);
}

void
tcc_ether_arp_recv(iff *f, const tcc_arp *arp)
{
	tcc_ether_iff *t = tcc_of(f);
	// A configured MAC is never overridden by a learnt one.
	static const uint8_t zero[6] = {};
	if (t->tcc_remote == 0 ||
	    (t->ccc.ccc_has_addr && memcmp(t->ccc.ccc_addr + 20, zero, 6) != 0))
		return;
	memcpy(t->tcc_remote_mac, arp->ar_sha, 6);
	t->tcc_mac_known = 1;
	t->tcc_rewrite_built = 0;
	iff_change(f);
	tcc_ether_arp_untimeout(f);
	if (rnh *nh = t->ccc.ccc_nh) {
		nh->rnh_type = RNH_UNICAST;
		rnh_change(nh);
	}
}

} // namespace kernel
