// Fuzz target for what the ILMI and OAM daemon writes to the ATM control
// socket: the bytes after the first are the write. When bit 7 of byte 0
// is set the head is pointed at a real device, unit and circuit of the
// ATM world (byte 0's bit 0 the card generation, bits 1-4 the unit), so
// that the cell and message senders are reached; the rest stays as
// written. A write shorter than its head never binds the socket, and
// every frame the kernel sends is checked by the world.

#include "atm_fuzz_world.h"

#include "netwan/atm/atm_usrreq.h"

using namespace kernel;
using namespace atmfuzz;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (world_boot()) {
		for (auto &w : D)
			w.dev.ifd_media[0] = 9;
		// An ILMI message may fill a cluster behind its cookie header.
		frame_max = MCLBYTES;
	}
	if (size < 1 || size > 4096)
		return 0;
	std::vector<uint8_t> b(data + 1, data + size);
	if ((data[0] & 0x80) && b.size() >= ATM_CTL_HDR_LEN) {
		atm_world_dev &w = D[data[0] & 1];
		const int i = (data[0] >> 1 & 0xf) % NUNITS;
		atm_ctl_hdr h;
		memcpy(&h, b.data(), sizeof(h));
		h.ch_len = uint16_t(b.size());
		h.ch_unit = uint16_t(w.units[i].ifl_unit);
		h.ch_vpci = w.vc[i] != nullptr ? w.vc[i]->vn_vpci : 0;
		h.ch_namelen = uint16_t(strlen(w.dev.ifd_name));
		memcpy(h.ch_name, w.dev.ifd_name, h.ch_namelen);
		memcpy(b.data(), &h, sizeof(h));
	}
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		fault("no mbuf");
	m->len = 0;
	m_pkthdr(m).len = 0;
	if (!b.empty() && m_append(m, int(b.size()), b.data()) == 0)
		fault("no room for the write");
	atmsocb cb{};
	(void)atm_output_request(m, &cb);
	m_freem(m);
	if (cb.bound_vpci != 0 && b.size() < ATM_CTL_HDR_LEN)
		fault("a write shorter than its head bound the socket");
	return 0;
}
