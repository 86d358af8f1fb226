// The forwarding engines' protocol codes of families and routes.

#include "net/route/rt_pfeproto.h"
#include "net/if_var.h"
#include "sys/endian.h"
#include "sys/itable.h"

namespace kernel {

namespace {

// Translates address family numbers into the engines' protocol codes and names through one
// constant table, with 1 and "Unknown" for families it lacks. For a host key of protocol 5, the
// code comes instead from whichever interface table holds the index in the key.
struct af_proto {
	uint8_t family;
	uint8_t proto;
	const char *name;
};
constexpr af_proto af_protos[] = {
	{2, 2, "IPv4"}, {7, 10, "ISO"}, {28, 6, "IPv6"}, {37, 5, "MPLS"}, {38, 1, "TNP"},
	{40, 14, "Unknown"}, {43, 1, "MLPPP"}, {44, 1, "MLFR"}, {45, 1, "AENET"},
	{47, 23, "Unknown"}, {50, 27, "VPLS"}, {51, 36, "Unknown"}, {52, 1, "RLSQ"},
	{54, 39, "Unknown"},
};

const af_proto *
af_proto_find(int family)
{
	for (const af_proto &e : af_protos)
		if (e.family == family)
			return &e;
	return nullptr;
}

} // namespace

uint8_t
rt_pfe_af_to_proto(int family)
{
	const af_proto *e = af_proto_find(family);
	return e != nullptr ? e->proto : 1;
}

const char *
rt_pfe_af_to_string(int family)
{
	const af_proto *e = af_proto_find(family);
	return e != nullptr ? e->name : "Unknown";
}

uint8_t
rt_msg_set_proto(uint16_t plen, uint8_t proto, const uint8_t *key)
{
	if (proto != 5 || plen != 32 || key == nullptr)
		return proto;
	uint32_t index = be32_get(key);
	// The first table holding the index decides, in the order 47, 40, 50. The codes returned
	// repeat those of the same families in af_protos and must change with them.
	if (itable32_lookup(iftable[47], index) != nullptr)
		return 23;
	if (itable32_lookup(iftable[40], index) != nullptr)
		return 14;
	if (itable32_lookup(iftable[50], index) != nullptr)
		return 27;
	return proto;
}

} // namespace kernel
