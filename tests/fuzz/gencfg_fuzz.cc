// Fuzz target for the generic-configuration store: each input is a
// sequence of requests in their decoded form (type 72), as the codec hands
// them to the handler. Per request: operation, major and minor type (a
// few values each, so that requests meet the same blobs), flags, kernel
// index, key, blob and up to four dependencies, each of which may name
// another blob by key or index, with or without a reference. An
// ifstate-mode reader and a classic listener read everything published;
// at the end of every input every blob is deleted again, the referencing
// ones first, and the store must be empty. The whole input is also sent
// as a statistics request (type 86) through a routing socket and handed
// to the engines' statistics-answer handler.
#include "fuzz_once.h"
#include <cstdint>
#include <cstring>

#include "idl/gencfg_idl.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netrtsock/rtsock_gencfg.h"
#include "rtsock_fuzz_boot.h"
#include "sys/itable.h"
#include "sys/protosw.h"
#include "sys/uio.h"

using namespace kernel;

namespace {

socket *ifs_so, *ear_so, *stats_so;

void
boot()
{
	rtsock_fuzz::boot_kernel();
	rts_gencfg_init(nullptr);
	rts_gencfg_ifstate_init(nullptr);
	rts_gencfg_stats_init(nullptr);
	pfestat_init();
	pfe_gencfg_init();
	ifs_so = rtsock_fuzz::open_ifstate_reader(1ull << 32);
	stats_so = rtsock_fuzz::open_as(0);
	ear_so = rtsock_fuzz::open_listener(1ull << 32);
}

struct reader {
	const uint8_t *p;
	size_t n;
	uint8_t u8() { return n ? (n--, *p++) : 0; }
	uint32_t u32() { return uint32_t(u8()) | uint32_t(u8()) << 8 | uint32_t(u8()) << 16 |
	    uint32_t(u8()) << 24; }
	// Up to max bytes of the input, as many as the next byte asks.
	const uint8_t *bytes(uint32_t max, uint32_t *len)
	{
		uint32_t want = u8() % (max + 1);
		*len = want <= n ? want : uint32_t(n);
		const uint8_t *at = p;
		p += *len;
		n -= *len;
		return at;
	}
};

gencfg_t *
first_keyed()
{
	patnode *n = patricia_find_next(&gencfg_root, nullptr);
	return n == nullptr ? nullptr : reinterpret_cast<gencfg_t *>(reinterpret_cast<char *>(n) -
	    offsetof(gencfg_t, gencfg_node));
}

// Deletes every blob: the keyed ones by key (a delete always takes a blob
// out of the tree), then the others by index; kept blobs go with the last
// blob that references them.
void
delete_all()
{
	while (gencfg_t *g = first_keyed()) {
		gencfg_msg m = {};
		m.hdr.rtm_op = 3;
		m.gencfg_major_type = g->gencfg_major_type;
		m.gencfg_minor_type = g->gencfg_minor_type;
		m.gencfg_flags = GENCFG_F_KEY;
		m.gencfg_key = g->gencfg_keybuf + GENCFG_KEY_PREFIX;
		m.gencfg_key_len = g->gencfg_key_len;
		gencfg_t *out;
		if (gencfg_request(&m, &out) != 0)
			__builtin_trap();
	}
	uint32_t after = 0, index = 0;
	for (void *v; (v = itable32_getnext(gencfg_id_table, &after, &index, ITABLE_WALK_ALL));) {
		after = index;
		if (v == ITABLE_INVALID)
			continue;
		auto *g = static_cast<gencfg_t *>(v);
		gencfg_msg m = {};
		m.hdr.rtm_op = 3;
		m.gencfg_major_type = g->gencfg_major_type;
		m.gencfg_flags = GENCFG_F_INDEX;
		m.gencfg_index = index;
		gencfg_t *out;
		if (gencfg_request(&m, &out) != 0)
			__builtin_trap();
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_once(boot);
	// The input as a statistics request, and as an engine's answer.
	if (size >= sizeof(rts_msghdr) && size <= RTS_MAX_CONTIG) {
		rtsock_fuzz::send_typed(stats_so, 86, data, size);
		sorflush(stats_so);
		ipc_msg_hdr ih = {27, 17, uint16_t(size), 0, 0};
		(void)gencfg_pfe_stats_reply_msg_handler(nullptr, &ih, data, uint32_t(size));
	}
	reader r{data, size};
	static constexpr uint16_t majors[4] = {2, 3, 0x8002, 0};
	for (int req = 0; req < 8 && r.n > 0; req++) {
		gencfg_msg m = {};
		m.hdr.rtm_op = uint8_t(r.u8() % 10);
		const uint8_t t = r.u8();
		m.gencfg_major_type = majors[t & 3];
		m.gencfg_minor_type = uint16_t((t >> 2) & 3);
		m.gencfg_flags = r.u32() & 0x3ff;
		m.gencfg_index = r.u8() % 8;
		m.gencfg_target_slot = r.u8();
		m.gencfg_target_classes = r.u8();
		uint32_t len;
		m.gencfg_key = const_cast<uint8_t *>(r.bytes(8, &len));
		m.gencfg_key_len = len;
		m.gencfg_blob = const_cast<uint8_t *>(r.bytes(32, &len));
		m.gencfg_blob_len = len;
		gencfg_depinfo deps[4] = {};
		m.gencfg_dep_count = r.u8() % 5;
		m.gencfg_deps = deps;
		for (uint32_t i = 0; i < m.gencfg_dep_count; i++) {
			deps[i].dep_flags = r.u8();
			deps[i].dep_type = r.u8() & 1 ? IFS_TYPE_GENCFG : uint8_t(r.u8() % 50);
			deps[i].dep_major_type = majors[r.u8() & 3];
			deps[i].dep_minor_type = uint16_t(r.u8() & 3);
			deps[i].depkey = const_cast<uint8_t *>(r.bytes(8, &len));
			deps[i].depkey_len = len;
		}
		gencfg_t *out = nullptr;
		(void)gencfg_request(&m, &out);
		if (out != nullptr) {
			mbuf *list = nullptr;
			if (rts_gencfgmput(4, 0, out, &list) == 0)
				rts_free_mbuf_pktlist(list);
		}
		rtsock_fuzz::drain_messages(ifs_so);
		rtsock_fuzz::drain_messages(ear_so);
	}
	delete_all();
	rtsock_fuzz::drain_messages(ifs_so);
	rtsock_fuzz::drain_messages(ear_so);
	if (patricia_find_next(&gencfg_root, nullptr) != nullptr)
		__builtin_trap();
	return 0;
}
