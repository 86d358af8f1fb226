// Fuzz target for the link-level address records ARP and neighbour
// discovery requests name an IRB layer-2 unit by: the bytes are the
// record (its own length byte first). A name is only ever read within
// the record, and a unit found must be the one its name spells.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"
#include "netvpls/if_irb_var.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

ifd Port;
ifl Units[3];

void
build()
{
	boot();
	std::strcpy(Port.ifd_name, "ge-1/2/3");
	if (ifd_attach(&Port) != 0)
		fault("no device");
	for (uint32_t u = 0; u < 3; u++) {
		Units[u].ifl_unit = u * 7;
		if (ifl_attach(&Port, &Units[u], 0) != 0)
			fault("no unit");
	}
}

} // namespace

FUZZ_TARGET(build, 0, 255)
{
	// The record in a buffer of exactly its own length (at least the
	// fixed part), its length byte no more than that.
	size_t n = size < sizeof(sockaddr_dl) ? sizeof(sockaddr_dl) : size;
	auto *buf = static_cast<uint8_t *>(std::calloc(1, n));
	std::memcpy(buf, data, size);
	if (buf[0] > n)
		buf[0] = uint8_t(n);
	const auto *sdl = reinterpret_cast<const sockaddr_dl *>(buf);
	char name[60];
	int len = irb_get_l2name_from_sockaddr(sdl, name);
	if (len < 0 || len >= 60 || (len > 0 && (12 + len > buf[0] || name[len] != '\0')))
		fault("a name beyond the record");
	ifl *l = irb_get_l2ifl_from_sockaddr(sdl);
	if (l != nullptr) {
		// Leading zeros of the unit spell the same unit.
		const char *dot = std::strrchr(name, '.');
		const char *dev = l->ifl_ifd->ifd_name;
		if (dot == nullptr || std::strlen(dev) != size_t(dot - name) ||
		    std::strncmp(name, dev, size_t(dot - name)) != 0 ||
		    std::strtoul(dot + 1, nullptr, 10) != l->ifl_unit)
			fault("a unit its name does not spell");
	}
	if (irb_get_l2idx_from_sockaddr(sdl) != (l != nullptr ? l->ifl_index : 0))
		fault("index and unit disagree");
	std::free(buf);
}
