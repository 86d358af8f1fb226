#pragma once
// What a multicast link's family is asked, for the tests of either family:
// the packets its multicast output sends, the link filter's changes (with
// the error the filter answers) and a tenths clock the test moves.

#include <cstring>
#include <iterator>
#include <vector>

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "sys/mbuf.h"

namespace mcastrec {

// Sent is {ifl index, bytes, next hop}; Filter is {ifl index, op, prefix
// length, group}, the group a byte array of the family's address.
template <typename Sent, typename Filter, std::vector<uint8_t> (*Bytes)(kernel::mbuf *)>
struct link_record {
	static inline std::vector<Sent> sent;
	static inline std::vector<Filter> filters;
	static inline int mfilter_error;
	static inline uint32_t tenths;

	static uint32_t clock() { return tenths; }

	static int moutput(kernel::iff *f, kernel::mbuf *m, kernel::rnh *nh)
	{
		sent.push_back({f->iff_ifl->ifl_index, Bytes(m), nh});
		kernel::m_freem(m);
		return 0;
	}

	static int mfilter(kernel::iff *f, int op, uint16_t plen, const uint8_t *g)
	{
		Filter c = {f->iff_ifl->ifl_index, op, plen, {}};
		std::memcpy(std::data(c.group), g, (plen + 7) / 8);
		filters.push_back(c);
		return mfilter_error;
	}
};

} // namespace mcastrec
