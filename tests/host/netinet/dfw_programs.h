#pragma once
// Filter programs for the IPv4 tests, installed in the filter store the
// IPv4 paths look them up in.

#include <string>

#include "../dfw/dfw_image.h"
#include "net/dfw/dfw_store.h"
#include "netinet/in_dfw.h"
#include "sys/malloc.h"

namespace inettest {

// Installs the image under index, replacing whatever program was there.
inline int
dfw_install(uint16_t index, const dfwt::image &im)
{
	(void)kernel::dfw_request(3, 2, index, nullptr, nullptr, nullptr, nullptr);
	auto b = im.bytes();
	auto *h = static_cast<kernel::dfw_program_header *>(
	    kernel::malloc(b.size(), kernel::M_IPFW, kernel::M_WAITOK));
	std::memcpy(h, b.data(), b.size());
	if (int e = kernel::dfw_image_prepare(uint32_t(b.size()), h); e != 0) {
		kernel::free(h, kernel::M_IPFW);
		return e;
	}
	return kernel::dfw_request(1, 2, index, h, nullptr, nullptr, nullptr);
}

inline void
dfw_remove(uint16_t index)
{
	(void)kernel::dfw_request(3, 2, index, nullptr, nullptr, nullptr, nullptr);
}

// One term that ends every packet: its action, class (the reject code),
// flags, and the routing instance it names.
inline dfwt::image
dfw_verdict(uint8_t action, uint8_t cls = 0, uint32_t flags = 0, const std::string &ri = "")
{
	dfwt::image im;
	im.terms = {dfwt::term{action, cls, flags, 0, 0, 0, 0, 0}};
	if (flags & kernel::DFW_TF_COUNT)
		im.counters = {"hits"};
	if (!ri.empty())
		im.ris = {ri};
	im.text = {dfwt::term_end(0)};
	return im;
}

} // namespace inettest
