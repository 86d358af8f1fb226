// The layer-2 unit a link-level address record names ("device.unit" in
// its name part), as ARP and neighbour discovery requests give it, and the
// one a frame's IRB tag names.

#include "netvpls/if_irb_var.h"

#include "net/if_var.h"
#include "net/rnh/rt_irb_mnh.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int IRB_L2NAME_MAX = 60;	// name lengths from this up give none
constexpr int IRB_SDL_NAME_OFF = 12;

} // namespace

int
irb_get_l2name_from_sockaddr(const sockaddr_dl *sdl, char *name)
{
	if (sdl == nullptr || name == nullptr)
		return 0;
	int len = sdl->sdl_nlen;
	// The name must lie within the record as its length gives it.
	if (len == 0 || len >= IRB_L2NAME_MAX || IRB_SDL_NAME_OFF + len > sdl->sdl_len)
		return 0;
	memcpy(name, reinterpret_cast<const char *>(sdl) + IRB_SDL_NAME_OFF, size_t(len));
	name[len] = '\0';
	return len;
}

ifl *
irb_get_l2ifl_from_sockaddr(const sockaddr_dl *sdl)
{
	char name[IRB_L2NAME_MAX];
	int len = irb_get_l2name_from_sockaddr(sdl, name);
	if (len < 3 || strlen(name) != size_t(len))
		return nullptr;	// a NUL inside names nothing
	// From the end back to the last '.': the unit number.
	int dot = len - 1;
	while (dot > 0 && name[dot] != '.')
		dot--;
	if (dot == 0 || dot == len - 1)
		return nullptr;
	uint64_t unit = 0;
	for (int i = dot + 1; i < len; i++) {
		if (name[i] < '0' || name[i] > '9')
			return nullptr;
		unit = unit * 10 + uint64_t(name[i] - '0');
		if (unit > 0xffffffffu)
			return nullptr;
	}
	ifd *d = ifd_find(name, dot);
	return d != nullptr ? ifl_find(d, uint32_t(unit)) : nullptr;
}

uint32_t
irb_get_l2idx_from_sockaddr(const sockaddr_dl *sdl)
{
	ifl *l = irb_get_l2ifl_from_sockaddr(sdl);
	return l != nullptr ? l->ifl_index : 0;
}

ifl *
irb_get_l2ifl_from_mbuf(mbuf *m)
{
	const uint32_t index = irb_get_l2idx_from_mbuf(m);
	return index != 0 ? ifl_by_index(index) : nullptr;
}

} // namespace kernel
