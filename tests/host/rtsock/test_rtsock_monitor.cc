// Passive monitoring through the routing socket: monitor requests and the
// refusals of lengths, counts and strings that disagree, gets and walks in
// key order, reports while the monitored unit exists, the type-19 records
// and their deletion message, instances that follow their unit, and the
// monitoring-state request's checks and reply layout.

#include <string>
#include <vector>

#include "ifjournal/ifs_monitor_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "netpfe/families/ifd_services_kind.h"
#include "netpfe/families/pfe_monitor.h"
#include "netrtsock/rtsock_monitor.h"
#include "netrtsock/rtsock_var.h"

#include "request_socket.h"
#include "ifstate_stack.h"
#include "msg_field.h"
#include "rt_ifstate_boot.h"

namespace kernel {

namespace {

constexpr uint64_t MON_BIT = 1ull << 20, MON_STATE_BIT = 1ull << 23;

// One monitor request as a daemon writes it.
struct mon_req {
	uint8_t op = 1, version = RTS_MON_VERSION;
	uint16_t fixlen = RTS_MON_FIXLEN;
	std::string name = "ms-0/0/0";
	uint32_t unit = 0, key = 7, count = 1;
	uint8_t monitor_type = 2;
	std::vector<uint16_t> dplen = {32};
	uint16_t splen = 24;
	std::string text = "flows";
	int name_len_adjust = 0, text_len_adjust = 0;
	int32_t total_adjust = 0;
	uint32_t seq = 0;
};

void
pad_to4(std::vector<uint8_t> &b)
{
	b.resize((b.size() + 3) & ~size_t(3));
}

template <typename T>
void
put(std::vector<uint8_t> &b, size_t off, T v)
{
	memcpy(b.data() + off, &v, sizeof v);
}

std::vector<uint8_t>
mon_bytes(const mon_req &r)
{
	std::vector<uint8_t> b(r.fixlen < 24 ? 24 : r.fixlen);
	b[4] = r.version;
	b[5] = RTS_MON_TYPE;
	b[6] = r.op;
	put<uint32_t>(b, 12, r.seq);
	put<uint16_t>(b, 20, r.fixlen);
	if (b.size() >= RTS_MON_FIXLEN) {
		b[22] = r.monitor_type;
		put<uint32_t>(b, 28, r.unit);
		put<uint16_t>(b, 36, 60);
		b[46] = 3;
		put<uint32_t>(b, 72, r.key);
		put<uint32_t>(b, 80, r.count);
		put<uint16_t>(b, 84, uint16_t(r.name.empty() ? 0 : r.name.size() + 1 +
		    r.name_len_adjust));
		for (size_t i = 0; i < r.dplen.size() && i < 8; i++) {
			put<uint32_t>(b, 216 + 4 * i, r.dplen[i]);
			put<uint16_t>(b, 248 + 2 * i, uint16_t(2055 + i));
		}
		put<uint16_t>(b, 272, r.splen);
		put<uint16_t>(b, 274, uint16_t(r.text.empty() ? 0 : r.text.size() + 1 +
		    r.text_len_adjust));
	}
	if (!r.name.empty()) {
		b.insert(b.end(), r.name.begin(), r.name.end());
		b.push_back(0);
		pad_to4(b);
	}
	for (uint32_t i = 0; i < r.count && i < r.dplen.size(); i++)
		for (uint32_t w = 0; w < (r.dplen[i] + 31u) / 32; w++)
			b.insert(b.end(), {10, 0, 0, uint8_t(i + 1)});
	for (uint32_t w = 0; w < (r.splen + 31u) / 32; w++)
		b.insert(b.end(), {192, 0, 2, 0});
	if (!r.text.empty()) {
		b.insert(b.end(), r.text.begin(), r.text.end());
		b.push_back(0);
		pad_to4(b);
	}
	b.resize(size_t(int32_t(b.size()) + r.total_adjust));
	put<uint32_t>(b, 8, uint32_t(b.size()));
	return b;
}

struct MonitorTest : RequestSocketTest<4096> {

	void SetUp() override
	{
		rt_ifstate_test_boot([] {
			rts_monitor_ifstate_init(nullptr);
		});
		pfe_monitor_init();
		SocketTest::SetUp();
	}

	void TearDown() override
	{
		int s = rsock();
		// Every instance goes through a delete, as a daemon would.
		while (mon_node *n = pfe_monitor_first()) {
			mon_req d;
			d.op = 3;
			d.name = n->key.name;
			d.unit = n->key.unit;
			d.key = n->key.instance_key;
			d.monitor_type = n->key.monitor_type;
			if (send(s, d) != 0)
				break;
		}
		do_close(s);
		pfe_monitor_flush();
		SocketTest::TearDown();
	}

	int rsock(bool privileged = true) { return route_sock(privileged); }


	// The request's error, 0, or the reply's length (in buf) for gets.
	int send(int s, const mon_req &r) { return request(s, mon_bytes(r), r.op == 4 || r.op == 5); }

};

TEST_F(MonitorTest, RequestsAreRefusedBeforeAnythingIsCopied)
{
	int s = rsock();
	struct row {
		const char *what;
		mon_req r;
		int error;
	} rows[] = {
		{"version 90 shorter than its fixed part", [] { mon_req r; r.version = 90;
		    r.name = ""; r.text = ""; r.count = 0; r.splen = 0; r.total_adjust = -76;
		    return r; }(), EMSGSIZE},
		{"fixed part of 100", [] { mon_req r; r.fixlen = 100; r.name = ""; r.text = "";
		    r.count = 0; r.splen = 0; r.total_adjust = 200; return r; }(), EINVAL},
		{"nine destinations", [] { mon_req r; r.count = 9; return r; }(), EINVAL},
		{"a name of 61 characters", [] { mon_req r; r.name = std::string(61, 'n');
		    return r; }(), EINVAL},
		{"name length past its string", [] { mon_req r; r.name_len_adjust = 2;
		    return r; }(), EINVAL},
		{"name length short of its string", [] { mon_req r; r.name_len_adjust = -2;
		    return r; }(), EINVAL},
		{"a text of 33 bytes", [] { mon_req r; r.text = std::string(32, 't');
		    return r; }(), EINVAL},
		{"a destination prefix of 129 bits", [] { mon_req r; r.dplen = {129};
		    return r; }(), EINVAL},
		{"a source prefix of 129 bits", [] { mon_req r; r.splen = 129; return r; }(),
		    EINVAL},
		{"tail past the message", [] { mon_req r; r.total_adjust = -4; return r; }(),
		    EMSGSIZE},
		{"operation 6", [] { mon_req r; r.op = 6; return r; }(), EOPNOTSUPP},
		{"change of no instance", [] { mon_req r; r.op = 2; return r; }(), ENOENT},
		{"delete of no instance", [] { mon_req r; r.op = 3; return r; }(), ENOENT},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(send(s, c.r), c.error);
	}
	EXPECT_EQ(pfe_monitor_first(), nullptr) << "nothing was added";
	int u = rsock(false);
	EXPECT_EQ(send(u, mon_req{}), EPERM);
	do_close(u);
	do_close(s);
}

TEST_F(MonitorTest, InstancesAreReadBackAndWalkedInKeyOrder)
{
	int s = rsock();
	mon_req a, b, c;
	b.key = 3;
	c.name = "ms-0/0/1";
	for (const mon_req *r : {&a, &b, &c})
		ASSERT_EQ(send(s, *r), 0);
	EXPECT_EQ(send(s, a), EEXIST);
	mon_req g = a;
	g.op = 4;
	g.seq = 4242;
	int n = send(s, g);
	// 276, the name (8 + 1 padded to 12), one /32 address, a /24 source,
	// the text (5 + 1 padded to 8).
	ASSERT_EQ(n, 276 + 12 + 4 + 4 + 8);
	EXPECT_EQ(get<uint32_t>(buf, 12), 4242u) << "the reply carries the request's sequence";
	EXPECT_EQ(buf[6], 4);
	EXPECT_EQ(get<uint32_t>(buf, 72), 7u);
	EXPECT_EQ(get<uint16_t>(buf, 36), 60u);
	EXPECT_EQ(get<uint16_t>(buf, 248), 2055u);
	EXPECT_EQ(get<uint16_t>(buf, 274), 6u);
	EXPECT_STREQ(reinterpret_cast<char *>(buf + 276), "ms-0/0/0");
	EXPECT_STREQ(reinterpret_cast<char *>(buf + 276 + 12 + 8), "flows");

	std::vector<uint32_t> keys;
	std::vector<std::string> names;
	mon_req next;
	next.op = 5;
	next.name = "";
	next.count = 0;
	next.splen = 0;
	next.text = "";
	for (int i = 0; i < 5; i++) {
		int k = send(s, next);
		if (k < int(RTS_MON_FIXLEN)) {
			EXPECT_EQ(k, ENOENT) << "the walk ends";
			break;
		}
		names.emplace_back(reinterpret_cast<char *>(buf + 276));
		keys.push_back(get<uint32_t>(buf, 72));
		next.name = names.back();
		next.key = keys.back();
		next.unit = get<uint32_t>(buf, 28);
		next.monitor_type = buf[22];
	}
	EXPECT_EQ(names, (std::vector<std::string>{"ms-0/0/0", "ms-0/0/0", "ms-0/0/1"}));
	EXPECT_EQ(keys, (std::vector<uint32_t>{3, 7, 7}));
	do_close(s);
}

TEST_F(MonitorTest, ReportsWhileTheUnitExistsAndTheDeleteFromItsIdentity)
{
	Stack st;
	st.attach("ms-1/0/0", 0);
	int s = rsock();
	int ear = listener(MON_BIT);
	int ifs = ifstate_listener(MON_BIT);
	(void)drain(ifs, RTS_MON_TYPE);
	mon_req here;
	here.name = "ms-1/0/0";
	mon_req absent;
	absent.name = "ms-1/0/0";
	absent.unit = 5;
	ASSERT_EQ(send(s, here), 0);
	ASSERT_EQ(send(s, absent), 0);
	EXPECT_EQ(drain(ifs, RTS_MON_TYPE).size(), 2u) << "both instances are published";
	mon_req chg = here;
	chg.op = 2;
	chg.text = "changed";
	ASSERT_EQ(send(s, chg), 0);
	mon_req del = here;
	del.op = 3;
	ASSERT_EQ(send(s, del), 0);
	auto reports = drain(ear, RTS_MON_TYPE);
	ASSERT_EQ(reports.size(), 3u) << "the unit that exists: add, change, delete";
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(reports[size_t(i)][6], i + 1);

	auto recs = drain(ifs, RTS_MON_TYPE);
	ASSERT_EQ(recs.size(), 1u) << "the change is folded into the delete";
	const std::vector<uint8_t> &d = recs.back();
	EXPECT_EQ(d[6], 3);
	EXPECT_EQ(get<uint32_t>(d.data(), 80), 0u) << "no destinations in a deletion";
	EXPECT_EQ(get<uint16_t>(d.data(), 36), 60u);
	EXPECT_STREQ(reinterpret_cast<const char *>(d.data() + 276), "ms-1/0/0");
	EXPECT_EQ(d.size(), 276u + 12 + 4 + 8) << "name, source and the changed text";
	EXPECT_STREQ(reinterpret_cast<const char *>(d.data() + 276 + 12 + 4), "changed");
	do_close(ifs);
	do_close(ear);
	do_close(s);
	st.detach();
}

TEST_F(MonitorTest, InstancesFollowTheirUnit)
{
	int s = rsock();
	mon_req r;
	r.name = "ms-2/0/0";
	r.unit = 3;
	ASSERT_EQ(send(s, r), 0);
	mon_node *n = pfe_monitor_first();
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->resolved, 0u);
	EXPECT_EQ(n->ifd_index, MON_IFD_UNRESOLVED);
	Stack st;
	st.dev.ifd_media[0] = IFD_SVC_SERVICES;
	st.attach("ms-2/0/0", 3);
	EXPECT_EQ(n->resolved, 1u) << "the unit's arrival resolves it";
	EXPECT_EQ(n->ifl_index, st.unit.ifl_index);
	EXPECT_EQ(n->fpc, 1u);

	// A change of the device's flags or state publishes the instance
	// again; other device changes do not.
	int ifs = ifstate_listener(MON_BIT);
	(void)drain(ifs, RTS_MON_TYPE);
	ifd_change(&st.dev, 0x1);
	EXPECT_TRUE(drain(ifs, RTS_MON_TYPE).empty());
	ifd_change(&st.dev, 0x2);
	auto again = drain(ifs, RTS_MON_TYPE);
	ASSERT_EQ(again.size(), 1u);
	EXPECT_EQ(again[0][6], 2) << "as a change";
	do_close(ifs);
	const uint32_t was = st.unit.ifl_index;
	st.detach();
	EXPECT_EQ(n->resolved, 0u);
	EXPECT_EQ(n->ifl_index, was) << "the indexes stay for the delete to the engines";
	do_close(s);
}

// Only the units of monitoring, services and PIC-peer devices resolve
// instances as they come and go, and only such a device's flag change,
// while it stays, publishes them again.
TEST_F(MonitorTest, OnlyTheUnitsOfMonitoringServicesAndPicPeerDevicesAreWatched)
{
	int s = rsock();
	mon_req r;
	r.name = "mo-4/0/0";
	r.unit = 1;
	ASSERT_EQ(send(s, r), 0);
	mon_node *n = pfe_monitor_first();
	ASSERT_NE(n, nullptr);
	int ifs = ifstate_listener(MON_BIT);
	struct row {
		uint8_t kind;
		bool watched;
	} rows[] = {
		{IFD_SVC_MONITOR, true}, {IFD_SVC_SERVICES, true}, {IFD_SVC_PICPEER, true},
		{IFD_SVC_AGGREGATOR, false}, {IFD_SVC_COLLECTOR, false}, {0, false},
	};
	for (const row &k : rows) {
		SCOPED_TRACE(int(k.kind));
		(void)drain(ifs, RTS_MON_TYPE);
		Stack st;
		st.dev.ifd_media[0] = k.kind;
		st.attach("mo-4/0/0", 1);
		EXPECT_EQ(n->resolved, k.watched ? 1u : 0u);
		EXPECT_EQ(drain(ifs, RTS_MON_TYPE).size(), k.watched ? 1u : 0u) << "the arrival";
		ifd_change(&st.dev, MON_IFD_CHANGE_FLAGS);
		EXPECT_EQ(drain(ifs, RTS_MON_TYPE).size(), k.watched ? 1u : 0u) << "a flag change";
		st.dev.ifd_ifflags |= 0xc00;
		ifd_change(&st.dev, MON_IFD_CHANGE_FLAGS);
		EXPECT_TRUE(drain(ifs, RTS_MON_TYPE).empty()) << "a device going away";
		st.dev.ifd_ifflags &= ~0xc00u;
		st.detach();
		EXPECT_EQ(n->resolved, 0u);
	}
	do_close(ifs);
	do_close(s);
}

TEST_F(MonitorTest, StateRequestsAreCheckedBeforeAnyEngineIsAsked)
{
	Stack st;
	st.attach("ms-3/0/0", 0);
	int s = rsock();
	auto state = [&](uint8_t op, uint32_t mask, uint8_t b39, uint8_t b40, const char *name,
	    uint32_t ifd_index) {
		std::vector<uint8_t> b(44);
		b[4] = RTS_MON_STATE_VERSION;
		b[5] = RTS_MON_STATE_TYPE;
		b[6] = op;
		put<uint16_t>(b, 20, 44);
		put<uint32_t>(b, 28, ifd_index);
		put<uint32_t>(b, 32, mask);
		b[39] = b39;
		b[40] = b40;
		if (name != nullptr) {
			b[38] = uint8_t(strlen(name) + 1);
			b.insert(b.end(), name, name + strlen(name) + 1);
			pad_to4(b);
		}
		put<uint32_t>(b, 8, uint32_t(b.size()));
		int n = send_bytes(s, b.data(), b.size());
		return n < 0 ? -n : 0;
	};
	struct row {
		const char *what;
		int got, want;
	} rows[] = {
		{"no block wanted", state(4, 0, 0, 0, "ms-3/0/0", 0), EINVAL},
		{"byte 39 set", state(4, 1, 1, 0, "ms-3/0/0", 0), EINVAL},
		{"byte 40 set", state(4, 1, 0, 1, "ms-3/0/0", 0), EINVAL},
		{"operation 5", state(5, 1, 0, 0, "ms-3/0/0", 0), EOPNOTSUPP},
		{"neither name nor index", state(4, 1, 0, 0, nullptr, 0), EINVAL},
		{"an unknown device", state(4, 1, 0, 0, "ms-9/9/9", 0), ENOENT},
		{"a device no engine holds", state(6, 1, 0, 0, nullptr, st.dev.ifd_index), ENOENT},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.got, c.want);
	}
	do_close(s);
	st.detach();
}

TEST(MonitorState, RepliesCarryThePresentBlocksInOrder)
{
	uint8_t wire[MON_STATE_REPLY_LEN] = {};
	wire[3] = 9;			// query word
	wire[11] = 0x5;			// blocks 0 and 2
	wire[16 + 7] = 0x11;		// block 0's first u64: 0x11
	wire[80 + 7] = 0x22;		// block 2's first u64: 0x22
	wire[40 + 7] = 0x33;		// block 1, absent
	mon_state_reply r;
	mon_state_reply_from_wire(&r, wire);
	EXPECT_EQ(r.query, 9u);
	ASSERT_EQ(mon_state_msg_len(&r), 44u + 24 + 48);
	uint8_t out[256];
	ASSERT_EQ(rts_mon_state_mput(4, 17, &r, out), 116u);
	EXPECT_EQ(get<uint32_t>(out, 8), 116u);
	EXPECT_EQ(get<uint32_t>(out, 12), 17u);
	EXPECT_EQ(std::vector<uint8_t>(out + 39, out + 44),
	    (std::vector<uint8_t>{24, 0, 48, 0, 0}));
	EXPECT_EQ(get<uint64_t>(out, 44), 0x11u) << "in host order";
	EXPECT_EQ(get<uint64_t>(out, 68), 0x22u) << "block 2 follows block 0";
}

} // namespace

} // namespace kernel
