#pragma once
// WAN devices and units for the IPv4 and IPv6 media bindings' tests: a
// device made by name through the media module's creator with its port
// type, encapsulation and MTU, units with their link-level address
// records, and the frames the device sends captured in place of the
// engines' TTP output.

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "../inet_fixture.h"
#include "../../netwan/ls_pic_kind.h"
#include "../../netwan/wan_dev_rq.h"

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/ml/if_mlops.h"
#include "net/if_wan_media.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_wan.h"
#include "netwan/ls/ls_bundle.h"
#include "sys/errno.h"

namespace mediatest {

using namespace kernel;
using namespace inettest;

// The frames a captured device sent, oldest first, with the output index
// and the receive index word each carried.
struct sent {
	std::vector<uint8_t> bytes;
	uint32_t out_ifl, rcvidx;
};
inline std::vector<sent> frames;
inline int output_error;

inline int
capture_output(ifd *, mbuf *m)
{
	sent s;
	s.bytes.resize(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(s.bytes.size()), s.bytes.data());
	s.out_ifl = m_pkthdr(m).lookup_ifl_index;
	s.rcvidx = m_pkthdr(m).rcv_ifl_index;
	frames.push_back(s);
	m_freem(m);
	return output_error;
}

// A link-level address record: head, name, address.
inline std::vector<uint8_t>
sdl(uint8_t type, std::vector<uint8_t> addr, const std::string &name = "")
{
	std::vector<uint8_t> r = {uint8_t(12 + name.size() + addr.size()), 18, 0, 0, 0, 0, 0, 0,
	    type, uint8_t(name.size()), uint8_t(addr.size()), 0};
	r.insert(r.end(), name.begin(), name.end());
	r.insert(r.end(), addr.begin(), addr.end());
	return r;
}

class WanDevices {
public:
	std::vector<ifd *> devs;

	ifd *make_dev(const char *name, uint16_t porttype, uint8_t encaps, uint32_t mtu)
	{
		if_wan_attach(nullptr);
		ifd *d = nullptr;
		EXPECT_EQ(wantest::dev_rq(name, porttype, encaps, mtu).add(&d), 0) << name;
		if (d != nullptr) {
			d->ifd_m.output = capture_output;
			devs.push_back(d);
		}
		return d;
	}

	// A unit with its encapsulation (0: the device's) and link address.
	ifl *make_unit(ifd *d, uint32_t unit, uint8_t encaps = 0, std::vector<uint8_t> ll = {},
	    uint32_t flags = 0, int *error = nullptr)
	{
		ifl *l = nullptr;
		int e = wantest::unit_rq(unit, encaps, std::move(ll), flags).add(d, &l);
		if (error != nullptr)
			*error = e;
		else
			EXPECT_EQ(e, 0);
		if (e == 0)
			members_up(l);
		return l;
	}

	// A new bundle unit starts down; these tests use it as its member
	// links bring it up once enough of them are.
	static void members_up(ifl *l)
	{
		if (ml_bundle *b = ls_bundle_area(l); b != nullptr && (l->ifl_flags & 0x1))
			ml_up(b, ML_HARD_DOWN);
	}

	// A frame-relay unit on d, or, when d's DLCI tree cannot take its
	// DLCI (another unit has it, or d's units use another address
	// length), on a device of its own made like d.
	ifl *make_fr_unit(ifd *d, uint32_t unit, uint8_t encaps, const std::vector<uint8_t> &ll,
	    uint32_t flags)
	{
		int e = 0;
		if (ifl *l = make_unit(d, unit, encaps, ll, flags, &e))
			return l;
		if (e != EADDRINUSE && e != ERANGE) {
			ADD_FAILURE() << "unit " << unit << ": " << e;
			return nullptr;
		}
		const std::string name = "so-9/0/" + std::to_string(devs.size());
		uint32_t mtu = 0;
		memcpy(&mtu, static_cast<const uint8_t *>(d->ifd_media_rec) + 8, 4);
		ifd *own = make_dev(name.c_str(), d->ifd_type, uint8_t(d->ifd_encaps), mtu);
		return own != nullptr ? make_unit(own, unit, encaps, ll, flags) : nullptr;
	}

	// A family request through the device's dispatcher.
	int family(ifl *l, iff *f, int op, uint32_t mtu, uint64_t flags, iff **out,
	    uint8_t af = AF_INET_RT, const std::vector<uint8_t> &ll = {})
	{
		iff_req r = {};
		r.af = af;
		r.flags = flags;
		r.mtu = mtu;
		if (!ll.empty()) {
			r.lladdr = ll.data();
			r.lladdr_len = uint16_t(ll.size());
		}
		return l->ifl_ifd->ifd_m.iffconfig(l, f, op, op == 3 ? nullptr : &r, out, nullptr);
	}

	// A family added to the unit: its record, the error given back where
	// the caller asks for it and otherwise expected to be none.
	iff *wan_family(ifl *l, uint32_t mtu, int *error, uint8_t af = AF_INET_RT)
	{
		iff *f = nullptr;
		int e = family(l, nullptr, 1, mtu, 0, &f, af);
		if (error != nullptr)
			*error = e;
		else
			EXPECT_EQ(e, 0);
		return f;
	}

	void clear()
	{
		for (ifd *d : devs) {
			while (ifl *l = ifl_findnext(d, nullptr)) {
				while (iff *f = l->ifl_families) {
					// The core takes a family's addresses away first.
					while (ifa *a = f->iff_addrs) {
						ifa_req rq = {};
						uint8_t local[4], dst[4];
						std::memcpy(local, a->ifa_addr, 4);
						std::memcpy(dst, a->ifa_dest, 4);
						if (a->ifa_local_nh != nullptr)
							rq.a[0] = {32, local};
						if (a->ifa_remote_nh != nullptr)
							rq.a[1] = {a->ifa_plen, dst};
						ASSERT_EQ(f->iff_proc->ifa_proc(f, 3, &rq, nullptr), 0);
					}
					ASSERT_EQ(d->ifd_m.iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
				}
				ASSERT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
			}
			ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
		}
		devs.clear();
		frames.clear();
		output_error = 0;
	}
};

// A packet of any length as the stack hands it to an output (a chain
// with room in front for a link header).
inline mbuf *
out_packet(const std::vector<uint8_t> &b)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->data += 32;
	m->len = 0;
	m_pkthdr(m).len = 0;
	m_copyback(m, 0, int(b.size()), b.data());
	return m;
}

// An address request: local /32, subnet dst/plen (plen 0: none).
struct addr_req {
	uint8_t local[4], dst[4];
	ifa_req rq = {};

	addr_req(std::array<uint8_t, 4> l, std::array<uint8_t, 4> d, uint8_t plen,
	    uint16_t flags = 0)
	{
		std::memcpy(local, l.data(), 4);
		std::memcpy(dst, d.data(), 4);
		rq.a[0] = {32, local};
		if (plen != 0)
			rq.a[1] = {plen, dst};
		rq.word = plen;
		rq.flags = flags;
	}
};

} // namespace mediatest
