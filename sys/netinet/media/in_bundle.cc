// The bundles' IPv4 procedures (in_bundle.h).

#include "netinet/media/in_bundle.h"

namespace kernel {

namespace {

// Adapts the shared IPv4 media steps to bundles: each procedure recovers its kind from the
// family's table pointer, which works only if that table is the first member of an in_bundle_kind,
// and hands the kind's data to the in_media functions.
const in_bundle_kind &
kind_of(const iff *f)
{
	return *reinterpret_cast<const in_bundle_kind *>(f->iff_proc);
}

} // namespace

int
in_bundle_send_packet(iff *f, mbuf *m, int flags, int fragflags)
{
	const in_bundle_kind &k = kind_of(f);
	return in_media_cookie_send(f, m, flags, fragflags, k.builder(f->iff_ifl), k.rcvidx);
}

int
in_bundle_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return in_media_rnhoutput(nh, m, flags, in_bundle_send_packet);
}

int
in_bundle_moutput(iff *f, mbuf *m, rnh *)
{
	return in_media_moutput(f, m, in_bundle_send_packet);
}

int
in_bundle_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *tag, rnh **out)
{
	// The labelled path calls back here with a null tag to get the plain parent first.
	if (tag != nullptr)
		return in_media_labelled_request(in_bundle_unnum_nexthop, f, op, type, index, nullptr,
		    tag, out);
	return in_media_unnum_nexthop(f, op, type, index, in_bundle_rnhoutput, out);
}

int
in_bundle_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	return in_media_ifarequest(kind_of(f).member, f, op, rq, out);
}

} // namespace kernel
