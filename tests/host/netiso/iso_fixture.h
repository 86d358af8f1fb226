#pragma once
// Shared pieces of the ISO host tests: CLNP PDUs built from the fields of
// ISO 8473, units with an ISO family, and next hops that keep what is
// sent to them.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netiso/clnp.h"
#include "netiso/iso_ifaddr.h"
#include "netiso/iso_var.h"
#include "sys/itable.h"
#include "sys/mbuf.h"
#include "sys/errno.h"

namespace isotest {

using namespace kernel;
using bytes = std::vector<uint8_t>;

// Fletcher's sums of ISO 8473 Annex C over a header: valid when both are
// 0 modulo 255.
inline bool
fletcher_ok(const uint8_t *p, int n)
{
	long c0 = 0, c1 = 0;
	for (int i = 0; i < n; i++) {
		c0 += p[i];
		c1 += c0;
	}
	return c0 % 255 == 0 && c1 % 255 == 0;
}

// The checksum bytes X, Y at offset 7 of an n-byte header (ISO 8473
// C.2, with the field zero while summing).
inline void
fletcher_set(uint8_t *p, int n)
{
	p[7] = p[8] = 0;
	long c0 = 0, c1 = 0;
	for (int i = 0; i < n; i++) {
		c0 += p[i];
		c1 += c0;
	}
	long x = ((n - 8) * c0 - c1) % 255;
	if (x <= 0)
		x += 255;
	long y = ((n - 7) * -c0 + c1) % 255;
	if (y <= 0)
		y += 255;
	p[7] = uint8_t(x);
	p[8] = uint8_t(y);
}

// A CLNP PDU from its fields.
struct pdu {
	uint8_t type = CLNP_EC;
	bool seg_ok = true;
	bool more = false;
	bool er_ok = true;
	uint8_t version = 1;
	uint8_t ttl = 30;
	bytes dst = {0x49, 0x00, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x00};
	bytes src = {0x49, 0x00, 0x01, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x00};
	uint16_t id = 7;
	uint16_t off = 0;
	int total = -1;		// -1: this PDU's length
	bytes options;
	bytes data = bytes(24, 0xab);
	bool cksum = true;
	int hlen_override = -1;
	int seglen_override = -1;

	int header_len() const
	{
		return 9 + 1 + int(dst.size()) + 1 + int(src.size()) +
		    (seg_ok && type != CLNP_ER ? 6 : 0) + int(options.size());
	}
	bytes build() const
	{
		bytes b;
		int hlen = header_len();
		int seglen = hlen + int(data.size());
		b.push_back(0x81);
		b.push_back(uint8_t(hlen_override >= 0 ? hlen_override : hlen));
		b.push_back(version);
		b.push_back(ttl);
		b.push_back(uint8_t((seg_ok ? 0x80 : 0) | (more ? 0x40 : 0) | (er_ok ? 0x20 : 0) |
		    type));
		int sl = seglen_override >= 0 ? seglen_override : seglen;
		b.push_back(uint8_t(sl >> 8));
		b.push_back(uint8_t(sl));
		b.push_back(0);
		b.push_back(0);
		b.push_back(uint8_t(dst.size()));
		b.insert(b.end(), dst.begin(), dst.end());
		b.push_back(uint8_t(src.size()));
		b.insert(b.end(), src.begin(), src.end());
		if (seg_ok && type != CLNP_ER) {
			int t = total >= 0 ? total : seglen;
			for (int v : {int(id), int(off), t}) {
				b.push_back(uint8_t(v >> 8));
				b.push_back(uint8_t(v));
			}
		}
		b.insert(b.end(), options.begin(), options.end());
		if (cksum)
			fletcher_set(b.data(), hlen);
		b.insert(b.end(), data.begin(), data.end());
		return b;
	}
};

// The bytes in a packet-header chain of pieces of at most piece bytes.
inline mbuf *
chain_of(const bytes &b, uint32_t rcv, int piece = 1 << 20)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->len = 0;
	m_pkthdr(m).len = 0;
	m_pkthdr(m).rcv_ifl_index = rcv;
	mbuf *last = m;
	size_t at = 0;
	while (at < b.size()) {
		size_t n = std::min(b.size() - at, size_t(piece));
		if (last->len != 0 || last != m) {
			mbuf *x = m_get(M_DONTWAIT, MT_DATA);
			x->len = 0;
			last->next = x;
			last = x;
		}
		size_t room = std::min(n, size_t(last == m ? MHLEN : MLEN));
		memcpy(last->data, b.data() + at, room);
		last->len = int(room);
		m_pkthdr(m).len += int(room);
		at += room;
	}
	return m;
}

// A data PDU carrying so many bytes of one value.
inline bytes
data_pdu(size_t data, uint8_t fill)
{
	pdu p;
	p.type = CLNP_DT;
	p.data = bytes(data, fill);
	return p.build();
}

inline bytes
bytes_of(mbuf *m)
{
	bytes b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	return b;
}

// What the capturing outputs took.
struct sent {
	bytes data;
	int flags;
};
inline std::vector<sent> captured;

inline int
capture_output(rnh *, mbuf *m, int flags)
{
	captured.push_back({bytes_of(m), flags});
	m_freem(m);
	return 0;
}

// A device and unit with an ISO family of the given link table in table 0.
struct iso_unit {
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	iso_unit(const char *name, const iso_link_procs *procs, uint16_t rtbindex = 0)
	{
		std::strcpy(dev.ifd_name, name);
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fam.iff_af = AF_ISO_RT;
		fam.iff_ifl = &unit;
		fam.iff_proc = procs != nullptr ? &procs->base : nullptr;
		fam.iff_rtbindex = rtbindex;
		fam.iff_mtu = 1497;
		EXPECT_EQ(itable32_insert(iftable[AF_ISO_RT], &fam, unit.ifl_index), 0);
	}
	~iso_unit()
	{
		itable32_remove(iftable[AF_ISO_RT], unit.ifl_index);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	uint32_t index() const { return unit.ifl_index; }
	iso_unit(const iso_unit &) = delete;
	iso_unit &operator=(const iso_unit &) = delete;
};

// A link table that takes addresses like a real link.
inline const iso_link_procs test_link_procs = {
    {nullptr, nullptr, nullptr, nullptr, iso_ifarequest, nullptr, nullptr, nullptr, nullptr,
	nullptr},
    nullptr, nullptr,
};

inline rtb *
default_table()
{
	return rt_table_find(AF_ISO_RT, 0);
}

// An address request of the unit's family.
inline int
ifa_op(iff *f, int op, const bytes &addr, int plen = -1, uint16_t flags = 0, ifa **out = nullptr,
    const bytes *dest = nullptr)
{
	ifa_req rq = {};
	rq.a[0].len = uint8_t(plen >= 0 ? plen : int(addr.size()) * 8);
	rq.a[0].addr = addr.empty() ? nullptr : addr.data();
	if (dest != nullptr) {
		rq.a[1].len = uint8_t(dest->size() * 8);
		rq.a[1].addr = dest->data();
	}
	rq.flags = flags;
	ifa *a = nullptr;
	int e = f->iff_proc->ifa_proc(f, op, &rq, &a);
	if (out != nullptr)
		*out = a;
	return e;
}

// A route in the table to a capturing next hop, removed with the scope.
struct capture_route {
	rtb *t;
	rnh *nh;
	rt *r = nullptr;
	capture_route(rtb *table, const bytes &prefix, iff *f)
	    : t(table)
	{
		nh = rnh_alloc2(sizeof(rnh), 0, 0);
		nh->rnh_output = capture_output;
		nh->rnh_type = RNH_UNICAST;
		nh->rnh_iff = f;
		nh->rnh_freefn = rnh_free;
		uint8_t key[20] = {};
		memcpy(key, prefix.data(), prefix.size());
		r = rt_add(t, uint16_t(prefix.size() * 8), key, 0, RT_DAEMON, 0, 0, nh, nullptr);
		EXPECT_NE(r, nullptr);
		rnh_attach(nh);
	}
	~capture_route()
	{
		if (r != nullptr)
			rt_delete(t, r);
		rnh_detach(nh);
	}
	capture_route(const capture_route &) = delete;
	capture_route &operator=(const capture_route &) = delete;
};

} // namespace isotest
