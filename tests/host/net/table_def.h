#pragma once
// The route tables a host test adds, of any family, and the records a
// malloc type holds live.

#include <cstdint>
#include <cstring>

#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/malloc.h"

namespace nettest {

// What a test's table is made with: its family, index and name, and the
// request's key offset, options, default next-hop type and logical
// router (by index, or by name when one is given).
struct table_def {
	int af;
	uint16_t index;
	const char *name;
	int8_t keyoff = 0;
	uint16_t options = 1;
	int deftype = kernel::RNH_REJECT;
	uint8_t lrid = 0;
	const char *lrname = nullptr;
};

// The table the definition names, or null (with the error, when asked) if the
// request is refused.
inline kernel::rtb *
add_table(const table_def &s, int *error = nullptr)
{
	kernel::rtb_request rq = {};
	rq.index = s.index;
	rq.af = uint8_t(s.af);
	rq.keyoff = s.keyoff;
	rq.options = s.options;
	rq.defrt_nhtype = s.deftype;
	rq.name = s.name;
	rq.namelen = int(std::strlen(s.name)) + 1;
	rq.lrid = s.lrid;
	if (s.lrname != nullptr) {
		rq.lrname = s.lrname;
		rq.lrnamelen = int(std::strlen(s.lrname));
	}
	kernel::rtb *t = nullptr;
	const int e = kernel::rt_table_request(1, &rq, &t, nullptr);
	if (error != nullptr)
		*error = e;
	return e == 0 ? t : nullptr;
}

// Removes the table.
inline int
drop_table(kernel::rtb *t)
{
	kernel::rtb_request rq = {};
	rq.index = t->rtb_index;
	rq.af = t->rtb_af;
	return kernel::rt_table_request(3, &rq, nullptr, nullptr);
}

// Records of a malloc type now live (its statistics start on first use).
inline int64_t
live(kernel::malloc_type *t)
{
	if (t->ks_handle == nullptr)
		kernel::malloc_init(t);
	auto *s = static_cast<kernel::malloc_type_stats *>(t->ks_handle);
	return int64_t(s->mts_numallocs - s->mts_numfrees);
}

} // namespace nettest
