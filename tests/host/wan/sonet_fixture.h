#pragma once
// The time-division media host tests' port: a device the Ethernet module
// makes (the layers read only its name, index, types and flags), its
// SONET records, the alarm and device-change reports it makes, and an
// engine peer that captures what is sent.

#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "machine/host_console.h"
#include "machine/host_mbuf.h"
#include "net/if_var.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_pfe_sonet.h"
#include "idl/ifdev_idl.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"
#include "../ether/ge_peer_fixture.h"

namespace sonet {

using namespace kernel;

struct alarm_seen {
	uint8_t kind;
	uint32_t alarms, changed;
	bool operator==(const alarm_seen &) const = default;
};
inline std::vector<alarm_seen> seen;
inline std::vector<uint32_t> device_changes;
inline const kernel::if_report_hooks *chained;

inline void
record_ifd(int op, ifd *d, uint32_t mask)
{
	if (op == 2)
		device_changes.push_back(mask);
	if (chained != nullptr && chained->ifd != nullptr)
		chained->ifd(op, d, mask);
}

inline void
record_alarm(ifd *, uint8_t kind, uint32_t alarms, uint32_t changed)
{
	seen.push_back({kind, alarms, changed});
}

inline bool
console_has(const char *s)
{
	return std::string(host_console_text()).find(s) != std::string::npos;
}

// A port to hang SONET records on (the Ethernet module makes it; the
// layer reads only its name, index, types and flags), with alarm reports
// recorded.
// An engine's alarm message whose entry has the given kinds and words.
inline std::vector<uint8_t>
alarm(uint16_t subtype, std::vector<std::pair<uint8_t, uint32_t>> e)
{
	std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + IF_PFE_ALARM_ENTRY_LEN);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	h->type = 3;
	h->subtype = subtype;
	h->length = IF_PFE_ALARM_ENTRY_LEN;
	uint8_t *p = m.data() + sizeof(ipc_msg_hdr);
	memset(p + 4, 0xff, 7);
	for (size_t i = 0; i < e.size(); i++) {
		p[4 + i] = e[i].first;
		memcpy(p + 12 + 4 * i, &e[i].second, 4);
	}
	return m;
}

struct fixture : ::testing::Test {
	gepeer::port_request req;
	ifd *d = nullptr;
	uint16_t saved_type = 0;
	if_report_hooks hooks{};
	const if_report_hooks *saved_hooks = nullptr;
	sonet_options o{};
	sonet_info info{};

	void SetUp() override
	{
		host_mbuf_boot();
		d = req.add("ge-0/1/0", 7, 0x61);
		ASSERT_NE(d, nullptr);
		saved_type = d->ifd_type;
		if (if_reports != nullptr)
			hooks = *if_reports;
		hooks.ifd_alarm = record_alarm;
		hooks.ifd = record_ifd;
		saved_hooks = chained = if_reports;
		if_reports = &hooks;
		seen.clear();
		device_changes.clear();
		info.si_links = 1;
		sonet_link_byte(info.si_link[0], SONET_LINK_FRAMING) = 1;
		cninit();
		host_console_clear();
	}
	void TearDown() override
	{
		if_reports = saved_hooks;
		d->ifd_type = saved_type;
		EXPECT_EQ(req.remove(d), 0);
	}
	// A configuration TLV of the given type and value.
	static std::vector<uint8_t> tlv_bytes(uint16_t type, const void *value, size_t len)
	{
		std::vector<uint8_t> b(4 + len);
		const uint16_t l = uint16_t(4 + len);
		memcpy(&b[0], &type, 2);
		memcpy(&b[2], &l, 2);
		memcpy(&b[4], value, len);
		return b;
	}
	// An option list TLV of {option, value} pairs.
	static std::vector<uint8_t> pair_tlv(uint16_t type,
	    std::initializer_list<std::pair<uint16_t, uint16_t>> pairs)
	{
		std::vector<uint16_t> v;
		for (auto [opt, val] : pairs) {
			v.push_back(opt);
			v.push_back(val);
		}
		return tlv_bytes(type, v.data(), v.size() * 2);
	}
	int tlv(uint16_t type, const void *value, size_t len)
	{
		auto b = tlv_bytes(type, value, len);
		return if_pfe_sonet_ifdconfig_tlv(d, &o, &info, reinterpret_cast<if_tlv *>(b.data()));
	}
	int options(std::initializer_list<std::pair<uint16_t, uint16_t>> pairs)
	{
		auto b = pair_tlv(SONET_TLV_OPTIONS, pairs);
		return if_pfe_sonet_ifdconfig_tlv(d, &o, &info, reinterpret_cast<if_tlv *>(b.data()));
	}
	uint8_t opt(uint32_t option) { return *sonet_option_field(&o, option); }
};

// An engine peer and the port's ifstate record, so that pass-throughs
// are queued and delivered; each send is flushed to the captured wires.
struct engine_fixture : fixture {
	pfe_peer *p = nullptr;
	gepeer::port_journal journal;

	void SetUp() override
	{
		fixture::SetUp();
		malloc_init(M_PFEIPC);
		malloc_init(M_PFEPEER);
		gepeer::port_journal::init_registry();
		p = gepeer::online_peer();
		ASSERT_NE(p, nullptr);
		journal.attach(d, p);
	}
	void TearDown() override
	{
		journal.detach(d);
		pfe_peer_free(p);
		pfe_listener_init();
		gepeer::wires.clear();
		fixture::TearDown();
	}
	std::vector<gepeer::wire> sent()
	{
		EXPECT_EQ(peer_flush(p), 0);
		std::vector<gepeer::wire> w = gepeer::wires;
		gepeer::wires.clear();
		return w;
	}
};

// A controller device add request: its media record and message.
struct ctlr_request {
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	ifdev_msg msg = {};

	ifd *add(const char *name, uint16_t porttype, int *error, uint16_t parent = 0,
	    ifd_create_fn create = if_pfe_ctlr_ifd_add)
	{
		msg.ifdm_ctlr_index = parent;
		auto *m = reinterpret_cast<if_pfe_media *>(media);
		m->pm_porttype = porttype;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof(media);
		ifd *n = nullptr;
		*error = create(nullptr, 1, int(std::strlen(name)), name, &msg, &n);
		return *error == 0 ? n : nullptr;
	}
};


} // namespace sonet
