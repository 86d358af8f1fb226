#pragma once
// Statistics replies of a link-services PIC built as the PIC sends them:
// an IF-management header in host order and a big-endian payload.

#include <cstdint>
#include <vector>

#include "netpfe/peer/pfe_ipc.h"
#include "sys/endian.h"

namespace lstest {

struct stat_msg {
	std::vector<uint8_t> buf;

	stat_msg(uint16_t subtype, uint32_t len) : buf(sizeof(kernel::ipc_msg_hdr) + len)
	{
		auto *h = hdr();
		h->type = kernel::IPC_MSG_TYPE_IFM;
		h->subtype = subtype;
		h->length = uint16_t(len);
	}
	kernel::ipc_msg_hdr *hdr() { return reinterpret_cast<kernel::ipc_msg_hdr *>(buf.data()); }
	uint8_t *p() { return buf.data() + sizeof(kernel::ipc_msg_hdr); }
	uint32_t len() const { return uint32_t(buf.size() - sizeof(kernel::ipc_msg_hdr)); }
	void u16(uint32_t off, uint16_t v) { kernel::be16_put(p() + off, v); }
	void u32(uint32_t off, uint32_t v) { kernel::be32_put(p() + off, v); }
	void u64(uint32_t off, uint64_t v) { kernel::be64_put(p() + off, v); }
	// The payload cut short by n bytes (the header says so too).
	void shorten(uint32_t n)
	{
		buf.resize(buf.size() - n);
		hdr()->length = uint16_t(len());
	}
};

} // namespace lstest
