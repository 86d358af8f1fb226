// Small predicates on devices, units and next hops that the media and
// forwarding code ask, by device type (the type codes of the interface
// records) and unidirectional mode.

#include "net/if_dialer.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

const ifd *
unit_device(const ifl *l)
{
	return l != nullptr ? l->ifl_ifd : nullptr;
}

// N comes from the table itself, so a type can be added to a table without touching a count. A
// null device belongs to no table.
template <size_t N>
bool
type_in(const ifd *d, const uint16_t (&types)[N])
{
	if (d == nullptr)
		return false;
	for (uint16_t t : types)
		if (d->ifd_type == t)
			return true;
	return false;
}

// A type may stand in several tables: 29 and 104 are in all but pseudo_types. nh_pseudo_types
// holds everything in span_types and agg_types, plus 97.
constexpr uint16_t span_types[] = {29, 37, 80, 104};
constexpr uint16_t agg_ether_types[] = {29, 104};
constexpr uint16_t agg_types[] = {29, 30, 79, 104};
constexpr uint16_t pseudo_types[] = {67, 68};
constexpr uint16_t nh_pseudo_types[] = {29, 30, 37, 79, 80, 97, 104};

// A non-null result also proves that rnh_iff and its iff_ifl are set, which
// rnh_net_get_slot_from_nh relies on when it reads them again.
const ifd *
nh_device(const rnh *nh)
{
	if (nh == nullptr || nh->rnh_iff == nullptr || nh->rnh_iff->iff_ifl == nullptr)
		return nullptr;
	return nh->rnh_iff->iff_ifl->ifl_ifd;
}

} // namespace

bool ifl_can_span_fes(const ifl *l) { return type_in(unit_device(l), span_types); }
bool is_aggregate_ether_ifl(const ifl *l) { return type_in(unit_device(l), agg_ether_types); }
bool is_aggregate_ifl(const ifl *l) { return type_in(unit_device(l), agg_types); }
bool is_pseudo_ifl(const ifl *l) { return type_in(unit_device(l), pseudo_types); }

// A bundle unit of a multilink dialer (type 51) counts while the dialer
// layer keeps dialer data for it; other type-51 bundles have none.
bool
ifl_is_dialer(const ifl *l)
{
	const ifd *d = unit_device(l);
	if (d == nullptr)
		return false;
	// Type 68 is settled without a lookup; the dialer layer is asked for type 51 alone.
	return d->ifd_type == 68 ||
	    (d->ifd_type == 51 && dflt_get_filter_info(const_cast<ifl *>(l)) != nullptr);
}

bool
is_internal_link(const ifd *d)
{
	if (d == nullptr)
		return false;
	// Goes by fixed device index, not type. Indexes 5 and 6, which dsc and lo0 take, are not
	// internal.
	switch (d->ifd_index) {
	case 2: case 3: case 7: case 8:
		return true;
	}
	return false;
}

bool ifd_is_unidirectional_parent(const ifd *d) { return d != nullptr && d->ifd_unidir == 1; }
bool ifd_is_unidirectional_tx(const ifd *d) { return d != nullptr && d->ifd_unidir == 2; }
bool ifd_is_unidirectional_rx(const ifd *d) { return d != nullptr && d->ifd_unidir == 3; }

bool
rnh_net_is_device_from_nh_pseudo(const rnh *nh)
{
	return type_in(nh_device(nh), nh_pseudo_types);
}

uint8_t
rnh_net_get_slot_from_nh(const rnh *nh)
{
	const ifd *d = nh_device(nh);
	if (d == nullptr)
		return 255;
	// Must precede the type test: a resolve next hop on the unit with index 0 gets slot 0 even
	// when its device type is 0, which would otherwise give 255, the value for no slot.
	if (nh->rnh_type == RNH_RESOLVE && nh->rnh_iff->iff_ifl->ifl_index == 0)
		return 0;
	if (d->ifd_type == 0)
		return 255;
	return d->ifd_fpc;
}

bool
if_nh_is_pfe(const rnh *nh)
{
	if (nh == nullptr)
		return false;
	// A missing slot is excused for the pseudo types. lo0 has slot 255 and type 3, which is not in
	// the table, so its next hops stop here; an aggregate of type 29 goes on.
	if (rnh_net_get_slot_from_nh(nh) == 255 && !rnh_net_is_device_from_nh_pseudo(nh))
		return false;
	// A range test that depends on the order of the RNH_ constants: a kind inserted between these
	// two is excluded as well.
	if (nh->rnh_type >= RNH_LOCAL && nh->rnh_type <= RNH_MDISCARD)
		return false;
	return !rnh_is_indr_multirt(nh);
}

void
ifget_pkt_counts_from_mbuf(mbuf *m, uint64_t *bytes, uint64_t *packets)
{
	*bytes = 0;
	*packets = 0;
	// Follows nextpkt, so it counts packets, not the buffers within one. Packets of 100 and 60
	// bytes give 160 and 2; a null chain gives zeros.
	for (; m != nullptr; m = m->nextpkt) {
		*bytes += m_pkthdr(m).len;
		(*packets)++;
	}
}

} // namespace kernel
