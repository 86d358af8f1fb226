// L2TP configuration through the routing socket: the refusals before
// anything is kept (the 16-bit blob lengths among them), parents that
// must exist and cannot leave before their children, blobs read back and
// walked per level, tunnels on a services unit sharing the route of
// their key, and the records a card's sender reads, the deletion blob
// included.

#include <memory>
#include <vector>

#include "ifjournal/ifs_l2tp_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "machine/host_console.h"
#include "net/if_stats.h"
#include "net/route/radix.h"
#include "net/route/route.h"
#include "netinet/services/in_services.h"
#include "netrtsock/rtsock_l2tp.h"
#include "netrtsock/rtsock_var.h"
#include "sys/endian.h"

#include "request_socket.h"
#include "msg_field.h"
#include "rt_ifstate_boot.h"

namespace kernel {

namespace {

struct l2_req {
	uint8_t op = 1, version = RTS_L2TP_VERSION, kind = L2TP_OBJ_GLOBAL, af = 2;
	uint16_t fixlen = RTS_L2TP_FIXLEN;
	uint32_t total = RTS_L2TP_FIXLEN;
	uint16_t pic = 2, group = 0;
	uint32_t seq = 0;
	const std::vector<uint8_t> *blob = nullptr;	// or a get's buffer
	uint32_t len = 0, addr = 0;			// without a blob
	uint16_t tunnel = 0, sid = 0;
	std::vector<uint8_t> tail;			// after the fixed part
	uint8_t ifname_flag = 0;
};

std::vector<uint8_t>
l2_bytes(const l2_req &r)
{
	std::vector<uint8_t> b(r.total < 24 ? 24 : r.total);
	l2tp_msg m = {};
	request_header(m.hdr, r, RTS_L2TP_TYPE, b.size());
	m.hdr.rtm_aux = r.kind;
	m.af = r.af;
	m.pic = r.pic;
	m.tun_grp_idx = r.group;
	m.cfg_len = r.blob != nullptr ? uint32_t(r.blob->size()) : r.len;
	m.cfg_addr = r.blob != nullptr ? uint32_t(uintptr_t(r.blob->data())) : r.addr;
	m.tunnel_id = r.tunnel;
	m.sid = r.sid;
	m.ifname_flag = r.ifname_flag;
	memcpy(b.data(), &m, b.size() < sizeof m ? b.size() : sizeof m);
	b.insert(b.end(), r.tail.begin(), r.tail.end());
	uint32_t total = uint32_t(b.size());
	memcpy(b.data() + 8, &total, 4);
	return b;
}

// An IPv4 endpoint as a request carries it.
std::vector<uint8_t>
endpoint(uint32_t addr, uint16_t port)
{
	std::vector<uint8_t> sa(L2TP_SOCKADDR_LEN);
	sa[0] = 16;
	sa[1] = 2;
	be16_put(&sa[2], port);
	be32_put(&sa[4], addr);
	return sa;
}

constexpr uint32_t LA = 0x0a000001, RA = 0x0a000002;
constexpr uint16_t L2TP_PORT = 1701;

// A tunnel request of card 2, group 1: both endpoints, then on an add
// the services device's name.
l2_req
tunnel(uint16_t id, uint8_t op = 1, const char *ifname = "sp-2/0/0", uint32_t ra = RA)
{
	l2_req r;
	r.kind = L2TP_OBJ_TUNNEL;
	r.group = 1;
	r.tunnel = id;
	r.op = op;
	r.tail = endpoint(LA, L2TP_PORT);
	std::vector<uint8_t> remote = endpoint(ra, L2TP_PORT);
	r.tail.insert(r.tail.end(), remote.begin(), remote.end());
	if (ifname != nullptr) {
		r.ifname_flag = 1;
		r.tail.insert(r.tail.end(), ifname, ifname + strlen(ifname) + 1);
	}
	return r;
}

l2_req
session(uint16_t tunnel_id, uint16_t sid, uint8_t op = 1)
{
	l2_req r;
	r.kind = L2TP_OBJ_SESSION;
	r.group = 1;
	r.tunnel = tunnel_id;
	r.sid = sid;
	r.op = op;
	r.tail = endpoint(LA, L2TP_PORT);
	return r;
}

l2_req
group(uint16_t pic, uint16_t idx, uint8_t op = 1)
{
	l2_req r;
	r.kind = L2TP_OBJ_TUN_GROUP;
	r.pic = pic;
	r.group = idx;
	r.op = op;
	return r;
}

struct L2tpTest : RequestSocketTest<512> {

	void SetUp() override
	{
		rt_ifstate_test_boot([] {
			rts_l2tp_ifstate_init(nullptr);
			// The cards' client type, for a card that reads no record.
			static const rts_ifstate_client_methods quiet = {};
			if (rts_ifstate_client_types[IFSTATE_CLIENT_PIC] == nullptr)
				rts_ifstate_client_type_register(IFSTATE_CLIENT_PIC, &quiet);
		});
		SocketTest::SetUp();
	}

	void TearDown() override
	{
		// Groups first, then their cards, as a daemon would.
		int s = rsock();
		std::vector<uint8_t> room(0x10000);
		for (;;) {
			l2_req g;
			g.op = 5;
			g.pic = 0xffff;
			g.blob = &room;
			if (send(s, g) != int(RTS_L2TP_FIXLEN))
				break;
			const uint16_t pic = get<uint16_t>(buf, 30);
			for (;;) {
				l2_req t = group(pic, 0xffff, 5);
				t.blob = &room;
				if (send(s, t) != int(RTS_L2TP_FIXLEN))
					break;
				if (send(s, group(pic, get<uint16_t>(buf, 34), 3)) != 0)
					break;
			}
			l2_req d;
			d.op = 3;
			d.pic = pic;
			if (send(s, d) != 0)
				break;
		}
		do_close(s);
		SocketTest::TearDown();
	}

	int rsock(bool privileged = true)
	{
		return privileged ? sock(AF_ROUTE, SOCK_SEQPACKET) : route_sock(false);
	}

	int send(int s, const l2_req &r) { return request(s, l2_bytes(r), r.op == 4 || r.op == 5); }
};

TEST_F(L2tpTest, RequestsAreRefusedBeforeAnythingIsKept)
{
	int s = rsock();
	const std::vector<uint8_t> blob(40, 0x11);
	std::vector<uint8_t> wide(L2TP_BLOB16_MAX + 1, 0x22);
	std::vector<uint8_t> huge(L2TP_BLOB_MAX + 1);
	l2_req card;
	card.blob = &blob;
	ASSERT_EQ(send(s, card), 0);
	struct row {
		const char *what;
		l2_req r;
		int error;
	} rows[] = {
		{"a version-92 message of 56 bytes", [&] { l2_req r; r.pic = 3; r.total = 56;
		    r.fixlen = 56; return r; }(), EMSGSIZE},
		{"a version-92 fixed part of 56", [&] { l2_req r; r.pic = 3; r.fixlen = 56;
		    return r; }(), EINVAL},
		{"an older fixed part of 20", [&] { l2_req r; r.pic = 3; r.version = 91;
		    r.fixlen = 20; return r; }(), EINVAL},
		{"an older message without its fields", [&] { l2_req r; r.pic = 3;
		    r.version = 91; r.fixlen = 24; r.total = 40; return r; }(), EMSGSIZE},
		{"object kind 5", [&] { l2_req r; r.pic = 3; r.kind = 5; return r; }(), EINVAL},
		{"object kind 0", [&] { l2_req r; r.pic = 3; r.kind = 0; return r; }(), EINVAL},
		{"IPv6 endpoints", [&] { l2_req r; r.pic = 3; r.af = 28; return r; }(), EINVAL},
		{"operation 6", [&] { l2_req r; r.pic = 3; r.op = 6; return r; }(), EOPNOTSUPP},
		{"a global blob of 65536 bytes", [&] { l2_req r; r.pic = 3; r.blob = &wide;
		    return r; }(), E2BIG},
		{"a global change to 65536 bytes", [&] { l2_req r = card; r.op = 2;
		    r.blob = &wide; return r; }(), E2BIG},
		{"a group blob of 512001 bytes", [&] { l2_req r = group(2, 1); r.blob = &huge;
		    return r; }(), E2BIG},
		{"a group blob of 65536 bytes", [&] { l2_req r = group(2, 1); r.blob = &wide;
		    return r; }(), E2BIG},
		{"the same card again", card, EEXIST},
		{"a group of a card without settings", group(3, 1), ENXIO},
		{"a blob the process does not hold", [&] { l2_req r = group(2, 1); r.len = 8;
		    return r; }(), EFAULT},
		{"a change of no group", group(2, 9, 2), ENOENT},
		{"a delete of no group", group(2, 9, 3), ENOENT},
		{"a deletion blob of 65536 bytes", [&] { l2_req r = card; r.op = 3;
		    r.blob = &wide; return r; }(), E2BIG},
		{"a tunnel without its endpoints", [&] { l2_req r = tunnel(7); r.tail.resize(31);
		    return r; }(), EINVAL},
		{"a tunnel whose name runs past the message", [&] { l2_req r = tunnel(7);
		    r.tail.pop_back(); return r; }(), EINVAL},
		{"a session without its tunnel's endpoint", [&] { l2_req r = session(7, 1);
		    r.tail.resize(15); return r; }(), EINVAL},
		{"a tunnel of no group", tunnel(7), ENXIO},
		{"a session of no tunnel", session(7, 1), ENXIO},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(send(s, c.r), c.error);
	}
	EXPECT_EQ(l2tp_get_global_node_from_idx(3), nullptr) << "no card was added";
	EXPECT_EQ(l2tp_get_tunnel_group_node_from_idx(2, 1), nullptr) << "no group was added";
	const l2tp_global_node *g = l2tp_get_global_node_from_idx(2);
	ASSERT_NE(g, nullptr) << "a refused delete leaves the card";
	EXPECT_EQ(std::vector<uint8_t>(g->blob, g->blob + g->len), blob) << "and its blob";
	do_close(s);
}

// Tunnel settings and passwords stay with privileged readers: an
// unprivileged get or get-next of any level finds the node and gets no
// byte of its blob, and the reply states none.
TEST_F(L2tpTest, OnlyPrivilegedReadersGetTheBlobs)
{
	int s = rsock();
	const std::vector<uint8_t> a(24, 0xa1), b(12, 0xb2);
	l2_req card;
	card.blob = &a;
	ASSERT_EQ(send(s, card), 0);
	l2_req grp = group(2, 5);
	grp.blob = &b;
	ASSERT_EQ(send(s, grp), 0);
	l2_req card_get;
	card_get.op = 4;
	l2_req card_next;
	card_next.op = 5;
	card_next.pic = 0xffff;
	struct row {
		const char *what;
		l2_req req;
		uint32_t off;
		uint16_t key;
	} rows[] = {
		{"card get", card_get, 30, 2},
		{"card get-next", card_next, 30, 2},
		{"group get", group(2, 5, 4), 34, 5},
		{"group get-next", group(2, 0xffff, 5), 34, 5},
	};
	for (row &r : rows) {
		SCOPED_TRACE(r.what);
		int u = rsock(false);
		std::vector<uint8_t> room(64, 0);
		r.req.blob = &room;
		ASSERT_EQ(send(u, r.req), int(RTS_L2TP_FIXLEN));
		EXPECT_EQ(get<uint16_t>(buf, r.off), r.key) << "the node is found";
		EXPECT_EQ(get<uint32_t>(buf, 40), 0u) << "no blob stated";
		EXPECT_EQ(room, std::vector<uint8_t>(64, 0)) << "no blob copied";
		do_close(u);
	}
	std::vector<uint8_t> room(64, 0);
	l2_req g = group(2, 5, 4);
	g.blob = &room;
	ASSERT_EQ(send(s, g), int(RTS_L2TP_FIXLEN));
	EXPECT_EQ(get<uint32_t>(buf, 40), b.size());
	EXPECT_TRUE(std::equal(b.begin(), b.end(), room.begin())) << "a privileged reader's";
	do_close(s);
}

TEST_F(L2tpTest, ParentsComeFirstAndLeaveLastAndLevelsAreWalkedInOrder)
{
	int s = rsock();
	const std::vector<uint8_t> a(30, 0xa1), b(7, 0xb2);
	for (uint16_t pic : {0x0201, 2, 0x0100}) {
		l2_req r;
		r.pic = pic;
		r.blob = &a;
		ASSERT_EQ(send(s, r), 0);
	}
	for (uint16_t idx : {0x0300, 5, 0x0004}) {
		l2_req r = group(2, idx);
		r.blob = &b;
		ASSERT_EQ(send(s, r), 0);
	}
	EXPECT_EQ(l2tp_get_global_node_from_idx(2)->tun_group_cnt, 3);
	l2_req d;
	d.op = 3;
	d.pic = 2;
	EXPECT_EQ(send(s, d), ENOTEMPTY) << "a card's settings outlive its groups";

	std::vector<uint8_t> exact(b.size()), shorter(b.size() - 1);
	l2_req g = group(2, 5, 4);
	g.seq = 99;
	g.blob = &shorter;
	EXPECT_EQ(send(s, g), E2BIG);
	EXPECT_EQ(shorter, std::vector<uint8_t>(b.size() - 1, 0)) << "nothing copied out";
	g.blob = &exact;
	ASSERT_EQ(send(s, g), int(RTS_L2TP_FIXLEN));
	EXPECT_EQ(exact, b);
	EXPECT_EQ(buf[4], RTS_L2TP_VERSION);
	EXPECT_EQ(buf[23], L2TP_OBJ_TUN_GROUP);
	EXPECT_EQ(get<uint32_t>(buf, 12), 99u);
	EXPECT_EQ(get<uint16_t>(buf, 20), RTS_L2TP_FIXLEN);
	EXPECT_EQ(get<uint16_t>(buf, 34), 5u);
	EXPECT_EQ(get<uint32_t>(buf, 40), b.size());

	// Each level walks from its first node when the key is absent.
	std::vector<uint8_t> room(64);
	auto walk = [&](l2_req next, size_t key_off) {
		std::vector<uint16_t> keys;
		next.blob = &room;
		while (send(s, next) == int(RTS_L2TP_FIXLEN) && keys.size() < 10) {
			keys.push_back(get<uint16_t>(buf, key_off));
			(key_off == 30 ? next.pic : next.group) = keys.back();
		}
		return keys;
	};
	l2_req gn;
	gn.op = 5;
	gn.pic = 0x7777;
	EXPECT_EQ(walk(gn, 30), (std::vector<uint16_t>{2, 0x0100, 0x0201}));
	EXPECT_EQ(walk(group(2, 0x7777, 5), 34), (std::vector<uint16_t>{4, 5, 0x0300}));
	EXPECT_EQ(walk(group(0x0100, 0, 5), 34), std::vector<uint16_t>{}) << "another card's";
	do_close(s);
}

// What a card reads next: the records' types, operations and views, each
// disposed of as the card's peer does.
struct card_read {
	int type, op;
	l2tp_cfg_view v;
	std::vector<uint8_t> data;
};

std::vector<card_read>
read_as_card(rts_ifstate_client *c)
{
	std::vector<card_read> out;
	while (rts_ifstate *r = rts_ifstate_get_next(c)) {
		card_read x{r->ifs_ident.type, rts_ifsops_to_op(&r->rts_ifs_ops, c), {}, {}};
		if (l2tp_cfg_view_of(r, x.op, &x.v) && x.v.data != nullptr)
			x.data.assign(x.v.data, x.v.data + x.v.len);
		out.push_back(x);
		rts_ifstate_dispose(r, c);
	}
	return out;
}

// A services device with unit 0 and its IPv4 family, which makes the
// unit's L2TP next hop.
struct services_dev {
	ifd dev = {};
	uint8_t media[16] = {};
	svc_ifl unit = {};
	if_traffic counters = {};
	iff *fam = nullptr;

	void attach(const char *name)
	{
		strcpy(dev.ifd_name, name);
		dev.ifd_type = SVC_PT_PLAIN;
		const uint32_t mtu = 1500;
		memcpy(media + 8, &mtu, 4);
		dev.ifd_media_rec = media;
		ASSERT_EQ(ifd_attach(&dev), 0);
		unit.base.ifl_encaps = SVC_ENC_PLAIN;
		unit.base.ifl_counters = &counters;
		ASSERT_EQ(ifl_attach(&dev, &unit.base, 0), 0);
		ASSERT_EQ(svc_ifl_enter(&unit), 0);
		iff_config_req rq = {};
		rq.af = AF_INET_RT;
		ASSERT_EQ(in_services_iffconfig(&unit.base, nullptr, 1, &rq, &fam, nullptr), 0);
	}
	void detach()
	{
		EXPECT_EQ(in_services_iffconfig(&unit.base, fam, 3, nullptr, nullptr, nullptr), 0);
		svc_ifl_leave(&unit);
		ifl_detach(&unit.base);
		ifd_detach(&dev);
	}
};

// The route of the test tunnels' key, or null.
rt *
tunnel_route(uint32_t ra = RA)
{
	l2tp_tun_node t = {};
	t.la = LA;
	t.ra = ra;
	t.lp = L2TP_PORT;
	uint8_t key[12];
	uint16_t plen;
	l2tp_build_tun_rt_prefix(&t, key, &plen);
	rtb *tb = rt_table_find(AF_INET_RT, 0);
	return tb != nullptr ? tb->rtb_ops->rn_find(tb, plen, key, 0, 0, 0, 0) : nullptr;
}

TEST_F(L2tpTest, TunnelsShareTheRouteOfTheirKeyAndSessionsHangOnTheirTunnel)
{
	services_dev sp;
	ASSERT_NO_FATAL_FAILURE(sp.attach("sp-2/0/0"));
	int s = rsock();
	rts_ifstate_client *reader = nullptr;
	ASSERT_EQ(rts_ifstate_client_open(&reader, IFSTATE_CLIENT_PIC,
	    (1ull << IFS_TYPE_L2TP_TUNNEL) | (1ull << IFS_TYPE_L2TP_SESSION), 0, 0, 0, "pic"), 0);
	const std::vector<uint8_t> cfg(10, 0x33);
	l2_req card;
	card.blob = &cfg;
	ASSERT_EQ(send(s, card), 0);
	l2_req grp = group(2, 1);
	ASSERT_EQ(send(s, grp), 0);

	// Refused tunnels leave no node and no route.
	EXPECT_EQ(send(s, tunnel(7, 1, nullptr)), ENXIO) << "an add names its services device";
	EXPECT_EQ(send(s, tunnel(7, 1, "sp-9/0/0")), ENOENT) << "a device that is not there";
	l2tp_tun_group_node *g = l2tp_get_tunnel_group_node_from_idx(2, 1);
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(g->tun_cnt, 0);
	EXPECT_EQ(tunnel_route(), nullptr);

	// Two tunnels of one key share its route; the key is the local and
	// remote address, UDP and the local port.
	l2_req a = tunnel(7);
	a.blob = &cfg;
	ASSERT_EQ(send(s, a), 0);
	rt *r = tunnel_route();
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_plen, L2TP_TUN_RT_PLEN);
	EXPECT_EQ(std::vector<uint8_t>(r->rt_key, r->rt_key + 11),
	    (std::vector<uint8_t>{10, 0, 0, 1, 10, 0, 0, 2, 17, 0x06, 0xa5}));
	EXPECT_EQ(r->rt_ifindex, sp.unit.base.ifl_index);
	EXPECT_EQ(l2tp_tun_route_refs(r), 1);
	ASSERT_EQ(send(s, tunnel(8)), 0);
	EXPECT_EQ(tunnel_route(), r);
	EXPECT_EQ(l2tp_tun_route_refs(r), 2);
	EXPECT_EQ(send(s, tunnel(8)), EEXIST);
	EXPECT_EQ(l2tp_tun_route_refs(r), 2) << "a duplicate takes no reference";
	EXPECT_EQ(g->tun_cnt, 2);

	// A tunnel's reply carries both endpoints in network order.
	std::vector<uint8_t> room(64);
	l2_req tget = tunnel(7, 4, nullptr);
	tget.blob = &room;
	ASSERT_EQ(send(s, tget), int(RTS_L2TP_TUNNEL_LEN));
	EXPECT_EQ(buf[23], L2TP_OBJ_TUNNEL);
	EXPECT_EQ(get<uint16_t>(buf, 36), 7);
	EXPECT_EQ(get<uint32_t>(buf, 40), cfg.size());
	std::vector<uint8_t> ends = endpoint(LA, L2TP_PORT), remote = endpoint(RA, L2TP_PORT);
	ends.insert(ends.end(), remote.begin(), remote.end());
	EXPECT_EQ(std::vector<uint8_t>(buf + 60, buf + 92), ends);
	EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + 10), cfg);

	// Sessions: found through their tunnel's local endpoint and id.
	l2_req ses = session(7, 3);
	ses.blob = &cfg;
	ASSERT_EQ(send(s, ses), 0);
	EXPECT_EQ(send(s, session(9, 3)), ENXIO) << "no tunnel 9";
	l2_req sget = session(7, 0x7777, 5);
	sget.blob = &room;
	ASSERT_EQ(send(s, sget), int(RTS_L2TP_SESSION_LEN)) << "get-next from an absent key";
	EXPECT_EQ(get<uint16_t>(buf, 38), 3);
	EXPECT_EQ(std::vector<uint8_t>(buf + 60, buf + 76), endpoint(LA, L2TP_PORT));
	EXPECT_EQ(send(s, tunnel(7, 3, nullptr)), ENOTEMPTY) << "a tunnel outlives its sessions";
	EXPECT_EQ(send(s, group(2, 1, 3)), ENOTEMPTY) << "a group outlives its tunnels";
	auto seen = read_as_card(reader);
	ASSERT_EQ(seen.size(), 3u);
	EXPECT_EQ(seen[0].type, IFS_TYPE_L2TP_TUNNEL);
	EXPECT_EQ(seen[0].v.ra, RA);
	EXPECT_EQ(seen[0].v.lp, L2TP_PORT);
	EXPECT_EQ(seen[0].data, cfg);
	EXPECT_EQ(seen[2].type, IFS_TYPE_L2TP_SESSION);
	EXPECT_EQ(seen[2].v.pic, 2) << "its group's card";
	EXPECT_EQ(seen[2].v.sid, 3);
	EXPECT_EQ(seen[2].v.la, LA);

	// The last tunnel of the key takes the route with it.
	const std::vector<uint8_t> bye(2, 0x44);
	l2_req sdel = session(7, 3, 3);
	sdel.blob = &bye;
	ASSERT_EQ(send(s, sdel), 0);
	ASSERT_EQ(send(s, tunnel(7, 3, nullptr)), 0);
	seen = read_as_card(reader);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].type, IFS_TYPE_L2TP_SESSION);
	EXPECT_EQ(seen[0].op, IFS_OP_DEL);
	EXPECT_EQ(seen[0].v.sid, 3);
	EXPECT_EQ(seen[0].v.tunnel_id, 7);
	EXPECT_EQ(seen[0].v.la, LA);
	EXPECT_EQ(seen[0].data, bye);
	EXPECT_EQ(seen[1].type, IFS_TYPE_L2TP_TUNNEL);
	EXPECT_EQ(seen[1].op, IFS_OP_DEL);
	EXPECT_EQ(seen[1].v.tunnel_id, 7);
	EXPECT_EQ(seen[1].v.ra, 0u) << "a delete keeps the keys only";
	EXPECT_EQ(tunnel_route(), r);
	EXPECT_EQ(l2tp_tun_route_refs(r), 1);
	ASSERT_EQ(send(s, tunnel(8, 3, nullptr)), 0);
	EXPECT_EQ(tunnel_route(), nullptr);
	EXPECT_EQ(g->tun_cnt, 0);
	rts_ifstate_client_close(reader);
	do_close(s);
	sp.detach();
}

TEST_F(L2tpTest, CardsReadTheLiveNodesParentFirstAndEachDeletionBlob)
{
	int s = rsock();
	rts_ifstate_client *card = nullptr;
	ASSERT_EQ(rts_ifstate_client_open(&card, IFSTATE_CLIENT_PIC,
	    (1ull << IFS_TYPE_L2TP_GLOBAL) | (1ull << IFS_TYPE_L2TP_TUN_GROUP), 0, 0, 0, "pic"), 0);
	const std::vector<uint8_t> settings(12, 0x5c), grp(9, 0x6d), bye(3, 0x7e);
	l2_req g = group(0x0107, 42);
	g.blob = &grp;
	EXPECT_EQ(send(s, g), ENXIO) << "a group before its card's settings";
	l2_req glob;
	glob.pic = 0x0107;
	glob.blob = &settings;
	ASSERT_EQ(send(s, glob), 0);
	ASSERT_EQ(send(s, g), 0);

	auto seen = read_as_card(card);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].type, IFS_TYPE_L2TP_GLOBAL);
	EXPECT_EQ(seen[0].op, IFS_OP_ADD);
	EXPECT_EQ(seen[0].v.pic, 0x0107);
	EXPECT_EQ(seen[0].data, settings);
	EXPECT_EQ(seen[1].type, IFS_TYPE_L2TP_TUN_GROUP);
	EXPECT_EQ(seen[1].v.pic, 0x0107) << "a group goes to its card";
	EXPECT_EQ(seen[1].v.tun_grp_idx, 42);
	EXPECT_EQ(seen[1].data, grp);

	l2_req gd = group(0x0107, 42, 3);
	gd.blob = &bye;
	ASSERT_EQ(send(s, gd), 0);
	l2_req cd = glob;
	cd.op = 3;
	cd.blob = nullptr;
	cd.len = 16;
	cd.addr = 0;	// a deletion blob that cannot be copied is dropped
	ASSERT_EQ(send(s, cd), 0) << "and the delete goes on";
	EXPECT_EQ(l2tp_get_global_node_from_idx(0x0107), nullptr);

	seen = read_as_card(card);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].type, IFS_TYPE_L2TP_TUN_GROUP);
	EXPECT_EQ(seen[0].op, IFS_OP_DEL);
	EXPECT_EQ(seen[0].v.tun_grp_idx, 42);
	EXPECT_EQ(seen[0].v.pic, 0x0107);
	EXPECT_EQ(seen[0].data, bye) << "the deletion blob the daemon passed";
	EXPECT_EQ(seen[1].type, IFS_TYPE_L2TP_GLOBAL);
	EXPECT_EQ(seen[1].op, IFS_OP_DEL);
	EXPECT_EQ(seen[1].v.len, 0) << "the blob that could not be copied";
	rts_ifstate_client_close(card);
	do_close(s);
}

// The store on the console: each level under its parent, and what an
// empty or absent level says.
TEST_F(L2tpTest, TheDumpShowsEachLevelUnderItsParent)
{
	host_console_clear();
	dump_global_cfg_tree(true);
	EXPECT_STREQ(host_console_text(), "Global tree empty\n");

	services_dev sp;
	ASSERT_NO_FATAL_FAILURE(sp.attach("sp-2/0/0"));
	int s = rsock();
	const std::vector<uint8_t> cfg(10, 0x33), two(2, 0x22);
	l2_req card;
	card.blob = &cfg;
	ASSERT_EQ(send(s, card), 0);
	l2_req other;
	other.pic = 5;
	ASSERT_EQ(send(s, other), 0);
	ASSERT_EQ(send(s, group(2, 1)), 0);
	l2_req t = tunnel(7);
	t.blob = &cfg;
	ASSERT_EQ(send(s, t), 0);
	l2_req ses = session(7, 3);
	ses.blob = &two;
	ASSERT_EQ(send(s, ses), 0);

	host_console_clear();
	dump_global_cfg_tree(true);
	EXPECT_STREQ(host_console_text(),
	    "Global PIC 0x02, tun group cnt 1, cfg len 10\n"
	    "  Tunnel group config tree:\n"
	    "  Tun grp Idx 1, PIC 0x02, tun cnt 1, cfg len 0\n"
	    "  Tunnel Config tree:\n"
	    "    Id 7, la 0xa000001, ra 0xa000002 lp 1701, rp 1701\n"
	    "    AF 2, cfg Len 10, ses cnt 1\n"
	    "      Session Config tree:\n"
	    "        SID 3, cfg Len 2\n"
	    "Global PIC 0x05, tun group cnt 0, cfg len 0\n"
	    "  Tunnel group config tree:\n"
	    "  The tunnel group cfg root is empty\n");

	const struct {
		const char *what;
		void (*dump)();
		const char *text;
	} empty[] = {
		{"the cards alone", [] { dump_global_cfg_tree(false); },
		    "Global PIC 0x02, tun group cnt 1, cfg len 10\n"
		    "Global PIC 0x05, tun group cnt 0, cfg len 0\n"},
		{"no such card", [] { dump_tunnel_group_cfg_tree(9, true, "> "); },
		    "> Tunnel group config tree:\n> The tunnel group cfg root is empty\n"},
		{"no such group", [] { dump_tunnel_cfg_tree(2, 4, true, "  "); },
		    "Tunnel group tree is empty\n"},
		{"no such tunnel", [] { dump_session_cfg_tree(2, 1, 8, LA, "  "); },
		    "  Tunnel ID not found\n"},
	};
	for (const auto &e : empty) {
		host_console_clear();
		e.dump();
		EXPECT_STREQ(host_console_text(), e.text) << e.what;
	}

	ASSERT_EQ(send(s, session(7, 3, 3)), 0);
	host_console_clear();
	dump_session_cfg_tree(2, 1, 7, LA, "");
	EXPECT_STREQ(host_console_text(), "  Session Config tree:\nSession CFG tree empty\n");
	ASSERT_EQ(send(s, tunnel(7, 3, nullptr)), 0);
	host_console_clear();
	dump_tunnel_cfg_tree(2, 1, false, "");
	EXPECT_STREQ(host_console_text(), "Tunnel Config tree:\nThe tunnel cfg root is empty\n");
	do_close(s);
	sp.detach();
}

} // namespace

} // namespace kernel
