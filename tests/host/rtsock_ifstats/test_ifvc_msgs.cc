// Circuit, alarm, creator and MAC messages against a device whose media
// module answers through fake slots: the checks in their order, the
// replies' layouts, the reports, and chain replies byte-equal to the
// one-buffer form.

#include "../rtsock_msgs/msgs_fixture.h"
#include "net/if_stats.h"
#include "netrtsock/rtsock_ifstats.h"
#include "netrtsock/rtsock_ifvc.h"
#include "idl/ifvp_idl.h"
#include "netrtsock/rtsock_ifmm.h"
#include "netrtsock/rtsock_mac_msg.h"
#include "netrtsock/rtsock_service_registry.h"
#include "sys/errno.h"

namespace msgtest {
namespace {

using proc_t = int (*)(void *, mbuf **, rtcb *);

// A plain request: the fixed part, then the given tail bytes, with the
// total length msglen (the built length when -1).
int
send_raw(proc_t proc, const void *fixed, uint32_t fixlen, const std::vector<uint8_t> &tail,
    msglist &reply, int msglen = -1)
{
	std::vector<uint8_t> b(fixlen + tail.size());
	memcpy(b.data(), fixed, fixlen);
	if (!tail.empty())
		memcpy(b.data() + fixlen, tail.data(), tail.size());
	auto *h = reinterpret_cast<rts_msghdr *>(b.data());
	h->rtm_msglen = msglen >= 0 ? uint32_t(msglen) : uint32_t(b.size());
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m->len = 0;
	m_copyback(m, 0, int(b.size()), b.data());
	// The packet length covers the bytes really built, even when msglen puts a smaller claim in
	// the header. A case with msglen 103 therefore still delivers a full fixed part, and the
	// refusal comes from the header's claim.
	m_pkthdr(m).len = int32_t(b.size());
	// The socket argument is null, so handlers run here without a requesting socket. The request
	// is freed just below whatever the result, so a handler that freed it itself would cause a
	// double free.
	int res = proc(m, &reply.head, nullptr);
	m_freem(m);
	return res;
}

std::vector<uint8_t>
padded(const char *name)
{
	// The terminating NUL is part of the name, then the length is rounded up to a multiple of 4
	// and zero filled: "at-0/2/0" is 9 bytes with its NUL and becomes 12, "gre0" is 5 and becomes
	// 8.
	std::vector<uint8_t> v(name, name + strlen(name) + 1);
	v.resize((v.size() + 3) & ~size_t(3));
	return v;
}

std::vector<uint8_t>
bytes_of(mbuf *m)
{
	// The size comes from the packet header of the first buffer, not from adding up the chain, so
	// m must be the head of a packet.
	std::vector<uint8_t> v(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(v.size()), v.data());
	return v;
}

// The media module of the fake device.
struct fake_media {
	// Counts calls made without a circuit. It is static and not reset, so a test has to compare
	// against a value read beforehand.
	static int vcinfo_calls;
	static int vcinfo(ifvc *vc, uint8_t, void *out, ifl *, uint32_t *, int, const void *)
	{
		if (vc == nullptr) {
			vcinfo_calls++;
			return 0;
		}
		// Replies: one 6-byte item (two words with the pad).
		auto *area = static_cast<const rts_ifvc_area *>(out);
		// Two answers in different units: without an area the slot reports the room it needs in
		// words, with one it returns the bytes written. The 6 bytes pad to 8, which is 2 words, so
		// both calls must describe the same item.
		if (area == nullptr)
			return 2;
		// The offset counts from the end of the fixed part. With the 12 padded bytes of "at-0/2/0"
		// in front, the item lands at 104 + 12 = 116, where the get test looks for it.
		memcpy(area->message + sizeof(rts_ifvcm) + area->offset, "vcitem", 6);
		return 6;
	}
	static int vcstats(ifl *, int, ifvc *vc, uint8_t)
	{
		// Bumps the first byte of the current counter block, so one get leaves 1 there. The
		// fixture's circuit starts with null block pointers; the block has to be allocated before
		// this slot is called.
		static_cast<uint8_t *>(vc->ifvc_stats[2])[0]++;
		return 0;
	}
	static uint8_t tlvs[16];
	static int stat(ifd *, int op, ifl *, int, if_stats_desc *desc)
	{
		if (op == 6 || desc == nullptr)
			return 0;
		// The descriptor gets a pointer to the shared array, not a copy. What a test writes into
		// tlvs before its request is what the handler reads.
		desc->tlv = tlvs;
		desc->tlv_len = sizeof(tlvs);
		return -1;
	}
	static int db_entries;
	static int mac_db(ifd *, int, ifl *, int, void *rq)
	{
		auto *d = static_cast<rts_macdb_desc *>(rq);
		// Entries are filled with 0x10 + i and companions with 0x80 + i, 48 bytes apiece, so a
		// reply shows which array and which index a byte came from. The continuation moves on by
		// 12 from the request's value: 7 becomes 19.
		d->count = uint16_t(db_entries);
		for (int i = 0; i < db_entries && i < 12; i++) {
			memset(d->entries[i], 0x10 + i, 48);
			memset(d->companions[i], 0x80 + i, 48);
		}
		d->cont = uint16_t(d->cont + 12);
		return 0;
	}
	static int mac_stats(ifd *, int, ifl *, int, void *desc)
	{
		// The result is computed from the request's own first byte, so 41 sent and 42 received
		// shows both that the request's block reached the slot and that the slot's writing reached
		// the reply.
		auto *s = static_cast<uint8_t *>(desc);
		s[303] = uint8_t(s[0] + 1);	// the request's first words arrive
		return 0;
	}
	// Shared by both clear slots, which encode their arguments in it: a statistics clear with
	// devonly 1 leaves 101, a database clear with words 1, 2, 3 and devonly 1 leaves 7.
	static int cleared;
	static int clear_mac_stats(ifd *, ifl *, int devonly)
	{
		cleared = 100 + devonly;
		return 0;
	}
	static int clear_mac_db(ifd *, ifl *, const uint32_t w[3], int devonly)
	{
		cleared = int(w[0] + w[1] + w[2]) + devonly;
		return 0;
	}
};
int fake_media::vcinfo_calls, fake_media::db_entries, fake_media::cleared;
uint8_t fake_media::tlvs[16];

struct dev_fixture {
	ifd dev = {};
	ifl unit = {};
	ifvc vc = {};
	uint8_t media[92];
	dev_fixture()
	{
		strcpy(dev.ifd_name, "at-0/2/0");
		dev.ifd_m.vcinfo = fake_media::vcinfo;
		dev.ifd_m.vcstats = fake_media::vcstats;
		dev.ifd_m.stat = fake_media::stat;
		dev.ifd_m.mac_db = fake_media::mac_db;
		dev.ifd_m.mac_stats = fake_media::mac_stats;
		dev.ifd_m.clear_mac_db = fake_media::clear_mac_db;
		dev.ifd_m.clear_mac_stats = fake_media::clear_mac_stats;
		// A recognisable fill, so that the alarm test can find where the media record starts and
		// ends in a reply. The device holds a pointer to this member array.
		memset(media, 0x5c, sizeof(media));
		dev.ifd_media_rec = media;
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		// The circuit's vcdlci differs from the number it is added under, so a reply that mixed up
		// the vcdlci and vpci fields would fail the comparison.
		vc.ifvc_vcdlci = 0x00010020;
		ifvc_add(&unit, &vc, 0x00050020);
	}
	~dev_fixture()
	{
		// Teardown runs against the order of construction: circuit, its counter blocks, unit,
		// device. The records are members of this fixture, so they must be unlinked before their
		// storage goes away.
		ifvc_remove(&vc);
		ifvc_free_stats(&vc);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
};

rts_ifvcm
vc_req(int op, uint32_t iflidx, uint32_t num)
{
	// The last argument is the sequence number, 27, which the get test expects back in its reply.
	// The circuit number travels in vpci.
	auto r = request_of<rts_ifvcm>(RTS_IFVC_VERSION, RTS_IFVC_TYPE, uint8_t(op), 27);
	r.ifl_index = iflidx;
	r.vpci = num;
	return r;
}

TEST(CircuitMessages, ChecksInOrder)
{
	dev_fixture x;
	// Each case spoils one thing in an otherwise good request. The sizes fall around the 104-byte
	// fixed part: 103 is one short, a fixed part of 120 exceeds a message of 110, and 100 fits the
	// message but is too small for the version. The first two give EMSGSIZE, the third EINVAL.
	struct {
		const char *what;
		void (*edit)(rts_ifvcm &);
		int msglen;
		int error;
	} cases[] = {
		{"version 101 and 103 bytes", [](rts_ifvcm &) {}, 103, EMSGSIZE},
		{"fixed part beyond the message", [](rts_ifvcm &r) { r.hdr.rtm_fixlen = 120; }, 110,
		    EMSGSIZE},
		{"fixed part short of the version's", [](rts_ifvcm &r) { r.hdr.rtm_fixlen = 100; },
		    -1, EINVAL},
		{"old version, fixed part under 24", [](rts_ifvcm &r) {
			r.hdr.rtm_version = 100;
			r.hdr.rtm_fixlen = 20;
		}, -1, EINVAL},
		{"a further part past the end", [](rts_ifvcm &r) { r.len16[2] = 8; }, -1, EMSGSIZE},
		{"delete", [](rts_ifvcm &r) { r.hdr.rtm_op = 3; }, -1, EOPNOTSUPP},
		{"delete-all", [](rts_ifvcm &r) { r.hdr.rtm_op = 7; }, -1, EOPNOTSUPP},
	};
	for (const auto &c : cases) {
		rts_ifvcm r = vc_req(4, x.unit.ifl_index, x.vc.ifvc_num);
		c.edit(r);
		msglist reply;
		EXPECT_EQ(send_raw(rts_ifvcmproc, &r, sizeof(r), {}, reply, c.msglen), c.error)
		    << c.what;
		EXPECT_EQ(reply.count(), 0) << c.what;
	}
	// An old version with a 24-byte fixed part passes the checks (and then
	// finds no circuit: the number is 0).
	rts_ifvcm old = vc_req(4, x.unit.ifl_index, 0);
	old.hdr.rtm_version = 100;
	old.hdr.rtm_fixlen = 24;
	msglist reply;
	// Only the 24 header bytes are sent, so the interface index that vc_req filled in does not
	// reach the handler either.
	EXPECT_EQ(send_raw(rts_ifvcmproc, &old, 24, {}, reply), ENOENT);
}

TEST(CircuitMessages, GetRepliesWithTheModulesItemsAndAddIsTheModules)
{
	dev_fixture x;
	rts_ifvcm r = vc_req(4, x.unit.ifl_index, x.vc.ifvc_num);
	r.rqflag = 1;
	msglist reply;
	// The handlers driven through send_raw return -1 when they have put a reply on the list and 0
	// when the request was consumed without one.
	ASSERT_EQ(send_raw(rts_ifvcmproc, &r, sizeof(r), {}, reply), -1);
	ASSERT_EQ(reply.count(), 1);
	auto b = bytes_of(reply.head);
	auto *m = reinterpret_cast<const rts_ifvcm *>(b.data());
	// Fixed part, "at-0/2/0" in 3 words, the module's 6 bytes padded.
	EXPECT_EQ(b.size(), 104u + 12 + 8);
	EXPECT_EQ(m->hdr.rtm_msglen, b.size());
	EXPECT_EQ(m->hdr.rtm_type, RTS_IFVC_TYPE);
	EXPECT_EQ(m->hdr.rtm_version, RTS_IFVC_VERSION);
	EXPECT_EQ(m->hdr.rtm_seq, 27u);
	EXPECT_EQ(m->vpci, 0x00050020u);
	EXPECT_EQ(m->vcdlci, 0x00010020u);
	EXPECT_EQ(m->ifl_index, x.unit.ifl_index);
	EXPECT_EQ(m->ifd_index, x.dev.ifd_index);
	EXPECT_EQ(m->rqflag, 1);
	// The length field counts the name with its NUL, 9, while the name occupies 12 bytes in the
	// message.
	EXPECT_EQ(m->name_len, 9);
	EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + 104), "at-0/2/0");
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + 116), 6), "vcitem");
	EXPECT_EQ(static_cast<uint8_t *>(x.vc.ifvc_stats[2])[0], 1) << "statistics filled";
	// Get-next from none: the lowest circuit; add is the module's, no reply.
	msglist next;
	ASSERT_EQ(send_raw(rts_ifvcmproc, &(r = vc_req(5, x.unit.ifl_index, IFVC_NUM_NONE)),
	    sizeof(r), {}, next), -1);
	// The vector from bytes_of is a temporary that lives until the end of this full expression.
	// Keeping the cast pointer in a variable of its own would leave it dangling.
	EXPECT_EQ(reinterpret_cast<const rts_ifvcm *>(bytes_of(next.head).data())->vpci,
	    0x00050020u);
	int calls = fake_media::vcinfo_calls;
	msglist added;
	// Unit has no circuit 99, yet the add succeeds: the request goes to the module's vcinfo slot
	// with a null circuit, which is the call counted below.
	r = vc_req(1, x.unit.ifl_index, 99);
	r.ninfo = 1;
	EXPECT_EQ(send_raw(rts_ifvcmproc, &r, sizeof(r), {1, 2, 3, 4}, added), 0);
	EXPECT_EQ(added.count(), 0);
	EXPECT_EQ(fake_media::vcinfo_calls, calls + 1);
	// A clear copies the current counters into the baseline.
	msglist cleared;
	EXPECT_EQ(send_raw(rts_ifvcmproc, &(r = vc_req(6, x.unit.ifl_index, x.vc.ifvc_num)),
	    sizeof(r), {}, cleared), 0);
	EXPECT_EQ(cleared.count(), 0);
	// The first get left a 1 in the current block, so this match cannot come from two untouched
	// zero blocks.
	EXPECT_EQ(memcmp(x.vc.ifvc_stats[2], x.vc.ifvc_stats[3], IFVC_STATS_BYTES), 0);
}

// A listener that keeps what it is handed.
struct heard {
	// The bytes are copied because the listener is lent a const buffer and does not own it. The
	// list is shared by the tests, so those that use it clear it first.
	static std::vector<std::vector<uint8_t>> msgs;
	static void fn(void *, const mbuf *m, int) { msgs.push_back(bytes_of(const_cast<mbuf *>(m))); }
};
std::vector<std::vector<uint8_t>> heard::msgs;

TEST(CircuitMessages, ReportsReachCircuitListeners)
{
	dev_fixture x;
	heard::msgs.clear();
	// A first argument of 0 adds the listener and 1 removes it; both answer 1 here. A listener
	// left behind would go on collecting the reports of later tests.
	ASSERT_EQ(rts_ifvcregister(0, reinterpret_cast<void *>(heard::fn), nullptr), 1);
	rts_ifvcreport(2, &x.vc, 1);
	ASSERT_EQ(rts_ifvcregister(1, reinterpret_cast<void *>(heard::fn), nullptr), 1);
	rts_ifvcreport(2, &x.vc, 1);	// nobody listens: nothing built
	ASSERT_EQ(heard::msgs.size(), 1u);
	auto *m = reinterpret_cast<const rts_ifvcm *>(heard::msgs[0].data());
	EXPECT_EQ(m->hdr.rtm_op, 2);
	EXPECT_EQ(m->hdr.rtm_seq, 0u);
	EXPECT_EQ(m->rqflag, 1);
	EXPECT_EQ(m->hdr.rtm_msglen, rts_ifvcmlen(&x.vc, 1));
}

rts_ifdalmm
alarm_req(int op)
{
	auto r = request_of<rts_ifdalmm>(RTS_IFDALM_VERSION, RTS_IFDALM_TYPE, uint8_t(op), 20);
	// Both names sent with this request, "at-0/2/0" and "nosuch00", are 8 characters plus the NUL.
	r.name_len = 9;
	return r;
}

TEST(AlarmMessages, GetCarriesKindBitsAndTheMediaRecord)
{
	dev_fixture x;
	// One TLV of type 98 (kind 5) whose first word holds the alarm bits.
	uint16_t th[2] = {98, 8};
	uint32_t bits = 0x15;
	memcpy(fake_media::tlvs, th, 4);
	memcpy(fake_media::tlvs + 4, &bits, 4);
	msglist reply;
	rts_ifdalmm r = alarm_req(4);
	ASSERT_EQ(send_raw(rts_ifdalmproc, &r, sizeof(r), padded("at-0/2/0"), reply), -1);
	auto b = bytes_of(reply.head);
	auto *m = reinterpret_cast<const rts_ifdalmm *>(b.data());
	// 148 bytes in all: 44 of fixed part, 12 of padded name, 92 of media record. The name
	// therefore starts at 44 and the record at 56.
	EXPECT_EQ(b.size(), rts_ifdalmlen(&x.dev));
	EXPECT_EQ(b.size(), 136u + 12);
	EXPECT_EQ(m->kind, 5);
	EXPECT_EQ(m->alarms, 0x15u);
	EXPECT_EQ(m->changed, 0u);
	EXPECT_EQ(m->media_len, 92);
	EXPECT_EQ(m->ifd_index, x.dev.ifd_index);
	EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + 44), "at-0/2/0");
	EXPECT_EQ(b[44 + 12], 0x5c);
	EXPECT_EQ(b.back(), 0x5c);
	// The array is static; left as it is, it would show the same alarm to a later test's device.
	memset(fake_media::tlvs, 0, sizeof(fake_media::tlvs));
	// The last case claims 92 bytes of media record that the request does not carry, so it fails
	// on length although a get is a supported operation.
	const struct {
		int op;
		uint16_t media;
		int error;
	} refused[] = {{6, 0, EOPNOTSUPP}, {2, 0, EOPNOTSUPP}, {4, 92, EMSGSIZE}};
	for (const auto &c : refused) {
		r = alarm_req(c.op);
		r.media_len = c.media;
		msglist none;
		EXPECT_EQ(send_raw(rts_ifdalmproc, &r, sizeof(r), padded("at-0/2/0"), none), c.error)
		    << c.op;
	}
	msglist none;
	r = alarm_req(4);
	// The name has the same length as the real one, so it is the device lookup that fails and not
	// a length check.
	EXPECT_EQ(send_raw(rts_ifdalmproc, &r, sizeof(r), padded("nosuch00"), none), ENOENT);
}

TEST(AlarmMessages, OnlyChangesAreReported)
{
	dev_fixture x;
	heard::msgs.clear();
	ASSERT_EQ(rts_ifdalmregister(0, reinterpret_cast<void *>(heard::fn), nullptr), 1);
	// Of the three calls only the hook's yields a message: reports with operations 1 and 3 are
	// dropped, and the hook reports operation 2 with its kind 4, bits 0x9 and changed bits 0x8.
	rts_ifdalmreport(1, &x.dev, 1, 1, 1);
	rts_ifdalmreport(3, &x.dev, 1, 1, 1);
	rts_ifd_alarm_hook(&x.dev, 4, 0x9, 0x8);	// the model's alarm hook
	ASSERT_EQ(rts_ifdalmregister(1, reinterpret_cast<void *>(heard::fn), nullptr), 1);
	ASSERT_EQ(heard::msgs.size(), 1u);
	auto *m = reinterpret_cast<const rts_ifdalmm *>(heard::msgs[0].data());
	EXPECT_EQ(m->hdr.rtm_op, 2);
	EXPECT_EQ(m->kind, 4);
	EXPECT_EQ(m->alarms, 9u);
	EXPECT_EQ(m->changed, 8u);
}

TEST(CreatorMessages, GetAnswersTheCreatorsName)
{
	// Registration takes the address of this record, so it is static and is unregistered at the
	// end of the test.
	static ifd_creator c = {};
	strcpy(c.ifc_name, "gre0");
	c.ifc_create = [](ifd *, int, int, const char *, const void *, ifd **) { return 0; };
	ASSERT_EQ(ifd_add_register(&c), 0);
	rts_msghdr h{};
	h.rtm_version = RTS_IFDA_VERSION;
	h.rtm_type = RTS_IFDA_TYPE;
	h.rtm_op = 4;
	h.rtm_seq = 17;
	h.rtm_fixlen = 24;
	// The header's aux field, its last byte at offset 23, carries the name length with the NUL: 5
	// for "gre0". The reply returns it in the same place.
	h.rtm_aux = 5;
	msglist reply;
	ASSERT_EQ(send_raw(rts_ifdamproc, &h, sizeof(h), padded("gre0"), reply), -1);
	auto b = bytes_of(reply.head);
	EXPECT_EQ(b.size(), 32u) << "24 + 8";
	EXPECT_EQ(reinterpret_cast<const rts_msghdr *>(b.data())->rtm_msglen, 32u);
	EXPECT_EQ(b[23], 5);
	EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + 24), "gre0");
	// A name length of 9 needs 24 + 9 = 33 bytes, one more than the 32 sent; a message length of
	// 23 is below the header itself.
	const struct {
		int op;
		uint8_t namelen;
		int msglen;
		int error;
	} refused[] = {{6, 5, -1, EOPNOTSUPP}, {1, 5, -1, EOPNOTSUPP}, {4, 9, -1, EMSGSIZE},
	    {4, 5, 23, EMSGSIZE}};
	for (const auto &r : refused) {
		h.rtm_op = uint8_t(r.op);
		h.rtm_aux = r.namelen;
		msglist none;
		EXPECT_EQ(send_raw(rts_ifdamproc, &h, sizeof(h), padded("gre0"), none, r.msglen),
		    r.error) << r.op;
	}
	ifd_add_unregister(&c);
}

rts_macdbm
db_req(int op)
{
	auto r = request_of<rts_macdbm>(RTS_MACDB_VERSION, RTS_MACDB_TYPE, uint8_t(op), 51);
	return r;
}

TEST(MacMessages, DatabaseGetNextCarriesTheContinuation)
{
	dev_fixture x;
	fake_media::db_entries = 12;
	rts_macdbm r = db_req(5);
	r.ifd_index = x.dev.ifd_index;
	r.cont = 7;
	msglist reply;
	ASSERT_EQ(send_raw(rts_mac_dbmproc, &r, sizeof(r), {}, reply), -1);
	auto b = bytes_of(reply.head);
	auto *m = reinterpret_cast<const rts_macdbm *>(b.data());
	// After the 68-byte fixed part and 12 bytes of name come two arrays of 12 × 48 = 576 bytes.
	// Entries start at 80 and companions at 656, and the reply's last byte belongs to companion
	// 11, 0x80 + 11.
	EXPECT_EQ(b.size(), 68u + 12 + 1152);
	EXPECT_EQ(m->hdr.rtm_msglen, b.size());
	EXPECT_EQ(m->cont, 19) << "the module's next starting point";
	EXPECT_EQ(m->count, 12);
	EXPECT_EQ(m->len1, 576);
	EXPECT_EQ(b[80], 0x10);
	EXPECT_EQ(b[80 + 576], 0x80);
	EXPECT_EQ(b.back(), 0x80 + 11);
	// A 60-byte name and 12 entries: 68 + 64 + 1152 = 1284, one buffer.
	EXPECT_EQ(m_pkthdr(reply.head).len, int(b.size()));
	// A clear hands its words to the module.
	r = db_req(6);
	r.ifd_index = x.dev.ifd_index;
	r.clear_words[0] = 1;
	r.clear_words[1] = 2;
	r.clear_byte = 3;
	r.devonly = 1;
	msglist none;
	EXPECT_EQ(send_raw(rts_mac_dbmproc, &r, sizeof(r), {}, none), 0);
	EXPECT_EQ(fake_media::cleared, 7);
	// With rq_flags 2 or 3 a get whose rq_count is 0 is refused as invalid; operation 2 is refused
	// as unsupported.
	const struct {
		int op;
		uint32_t flags;
		uint16_t count;
		int error;
	} refused[] = {{2, 0, 0, EOPNOTSUPP}, {4, 2, 0, EINVAL}, {4, 3, 0, EINVAL}};
	for (const auto &c : refused) {
		r = db_req(c.op);
		r.ifd_index = x.dev.ifd_index;
		r.rq_flags = c.flags;
		r.rq_count = c.count;
		msglist n;
		EXPECT_EQ(send_raw(rts_mac_dbmproc, &r, sizeof(r), {}, n), c.error) << c.op;
	}
}

TEST(MacMessages, StatisticsGetAndClearOnly)
{
	dev_fixture x;
	auto r = request_of<rts_macstatsm>(RTS_MACSTATS_VERSION, RTS_MACSTATS_TYPE, 4);
	r.ifl_index = x.unit.ifl_index;
	r.stats[0] = 41;
	msglist reply;
	ASSERT_EQ(send_raw(rts_mac_statsmproc, &r, sizeof(r), {}, reply), -1);
	auto b = bytes_of(reply.head);
	auto *m = reinterpret_cast<const rts_macstatsm *>(b.data());
	EXPECT_EQ(b.size(), rts_mac_statsmlen(&x.dev));
	EXPECT_EQ(b.size(), 352u + 12);
	EXPECT_EQ(m->stats[303], 42);
	EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + 352), "at-0/2/0");
	r.hdr.rtm_op = 6;
	r.ifd_index = x.dev.ifd_index;
	r.devonly = 1;
	msglist none;
	EXPECT_EQ(send_raw(rts_mac_statsmproc, &r, sizeof(r), {}, none), 0);
	EXPECT_EQ(fake_media::cleared, 101);
	r.hdr.rtm_op = 5;
	EXPECT_EQ(send_raw(rts_mac_statsmproc, &r, sizeof(r), {}, none), EOPNOTSUPP);
}

// A path module: one path, VPI 12, on the fixture's device.
ifvp the_path;
// Holds the shape pointer of the last lookup, so the test can tell that the module was given the
// block inside the request and not a copy.
const void *path_shape;
// Starts at -1, so a reply that did not go through the module cannot pass for a flag of 0 or 1.
int fill_flag = -1;
int
fake_vpinfo(ifd *d, ifvp **out, int reply, void *arg, int op, uint32_t num, uint8_t *, int *,
    int flag)
{
	if (reply != 0) {
		// Asked first how much replication information it adds: none.
		if (arg == nullptr)
			return 0;
		// The message of a reply: the module's counters with their length.
		fill_flag = flag;
		// What arg points to depends on reply: a message to fill in here, an ifvp_rq in the lookup
		// below. The counter adds the path number, so VPI 12 gives 7012.
		auto *m = static_cast<ifvp_msg *>(arg);
		m->ifvpm_stats.vcs_in_packets = 7000 + num;
		m->ifvpm_stats_len = 44;
		return 0;
	}
	// A lookup returns 0 even when it finds nothing and leaves a null path in *out. The ENOENT for
	// VPI 13 is thus the handler's own conclusion, while a delete (operation 3) with no path still
	// ends in 0.
	path_shape = static_cast<const ifvp_rq *>(arg)->shape;
	the_path.ifvp_ifd = d;
	the_path.ifvp_vpi = 12;
	the_path.ifvp_flags = 0x31;
	*out = (op == 4 && num == 12) || op == 5 ? &the_path : nullptr;
	return 0;
}

TEST(PathMessages, GetRepliesEncodedAndRequestsReachTheModule)
{
	dev_fixture x;
	// This handler takes a decoded message instead of a buffer chain, so send_raw is not used, and
	// it returns 0 also when it has made a reply.
	ifvp_msg rq{};
	rq.ifvpm_hdr.rtm_type = RTS_IFVP_TYPE;
	rq.ifvpm_hdr.rtm_version = RTS_IFVP_VERSION;
	rq.ifvpm_hdr.rtm_op = 4;
	rq.ifvpm_hdr.rtm_seq = 46;
	rq.ifvpm_ifd_index = x.dev.ifd_index;
	rq.ifvpm_vpi = 12;
	rq.ifvpm_stats_mode = 1;
	// A device that is not path capable.
	msglist none;
	EXPECT_EQ(rts_ifvpmproc(&rq, &none.head, nullptr), EINVAL);
	x.dev.ifd_m.vpinfo = fake_vpinfo;
	rq.ifvpm_shape_len = 20;
	msglist reply;
	ASSERT_EQ(rts_ifvpmproc(&rq, &reply.head, nullptr), 0);
	EXPECT_EQ(path_shape, &rq.ifvpm_shape) << "present blocks reach the module";
	ASSERT_EQ(reply.count(), 1);
	decoded d;
	ASSERT_TRUE(roundtrip(reply.head, d));
	auto *m = d.body<ifvp_msg>();
	EXPECT_EQ(m->ifvpm_hdr.rtm_seq, 46u);
	EXPECT_EQ(m->ifvpm_ifd_index, x.dev.ifd_index);
	EXPECT_EQ(m->ifvpm_vpi, 12);
	EXPECT_EQ(m->ifvpm_flags, 0x31);
	EXPECT_EQ(m->ifvpm_stats_mode, 1);
	EXPECT_EQ(str(m->ifvpm_ifd_name, m->ifvpm_ifd_name_len), "at-0/2/0");
	EXPECT_EQ(fill_flag, 1) << "the request's flag reaches the module";
	EXPECT_EQ(m->ifvpm_stats_len, 44);
	EXPECT_EQ(m->ifvpm_stats.vcs_in_packets, 7012u) << "the module's counters are encoded";
	const struct {
		int op;
		uint16_t vpi;
		uint16_t index;
		int error;
	} cases[] = {{7, 12, x.dev.ifd_index, EOPNOTSUPP}, {4, 13, x.dev.ifd_index, ENOENT},
	    {4, 12, 0xfff0, ENOENT}, {3, 13, x.dev.ifd_index, 0}};
	for (const auto &c : cases) {
		rq.ifvpm_hdr.rtm_op = uint8_t(c.op);
		rq.ifvpm_vpi = c.vpi;
		rq.ifvpm_ifd_index = c.index;
		msglist r;
		EXPECT_EQ(rts_ifvpmproc(&rq, &r.head, nullptr), c.error) << c.op << " " << c.vpi;
		EXPECT_EQ(r.count(), 0);
	}
	x.dev.ifd_m.vpinfo = nullptr;
}

TEST(MismatchReports, TheAddressInWholeBytesMaskedAndPadded)
{
	// The report carries the bits rounded up to whole bytes, masked, then padded to a word. 20
	// bits take 3 bytes and 0xef becomes 0xe0, giving 40 + 4 = 44; 33 bits take 5 bytes, the fifth
	// (5) is masked to 0, and padding to 8 gives 48.
	const uint8_t addr[16] = {0xab, 0xcd, 0xef, 0x12, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	const struct {
		uint16_t bits;
		uint32_t len;
		std::vector<uint8_t> tail;
	} cases[] = {
	    {20, 44, {0xab, 0xcd, 0xe0, 0}},
	    {32, 44, {0xab, 0xcd, 0xef, 0x12}},
	    {0, 40, {}},
	    {33, 48, {0xab, 0xcd, 0xef, 0x12, 0, 0, 0, 0}},
	    {128, 56, std::vector<uint8_t>(addr, addr + 16)},
	};
	for (const auto &c : cases) {
		// The buffer is larger than the longest report, 56 bytes, and filled with 0xee so that a
		// write past the end shows.
		std::vector<uint8_t> b(80, 0xee);
		EXPECT_EQ(rts_ifmmlen(c.bits), c.len);
		ASSERT_EQ(rts_ifmmput(2, 77, c.bits, addr, b.data()), c.len);
		auto *m = reinterpret_cast<const rts_ifmmm *>(b.data());
		EXPECT_EQ(m->hdr.rtm_type, RTS_IFMM_TYPE);
		EXPECT_EQ(m->hdr.rtm_version, RTS_IFMM_VERSION);
		EXPECT_EQ(m->hdr.rtm_op, 1);
		EXPECT_EQ(m->hdr.rtm_msglen, c.len);
		EXPECT_EQ(m->hdr.rtm_origin, 1u);
		EXPECT_EQ(m->hdr.rtm_fixlen, 40);
		EXPECT_EQ(m->family, 2);
		EXPECT_EQ(m->ifl_index, 77u);
		EXPECT_EQ(m->bits, c.bits);
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 40, b.begin() + c.len), c.tail) << c.bits;
		EXPECT_EQ(b[c.len], 0xee) << "nothing past the report";
	}
}

// A media module whose A block makes the reply as long as a test needs.
uint8_t big_a[4096];
uint16_t big_a_len;
int
big_stat(ifd *, int op, ifl *, int, if_stats_desc *desc)
{
	if (op == 6 || desc == nullptr)
		return 0;
	// Lends the static array to the descriptor; big_a_len is read at each call, so the loop below
	// changes the reply's size without touching the device.
	desc->a = big_a;
	desc->a_len = big_a_len;
	return -1;
}

TEST(InterfaceStatisticsChains, RepliesAboveOneClusterMatchTheOneBufferForm)
{
	dev_fixture x;
	x.dev.ifd_m.stat = big_stat;
	// Since 7 is odd, the pattern takes 256 steps to repeat, so a piece copied from a slightly
	// wrong offset does not compare equal.
	for (size_t i = 0; i < sizeof(big_a); i++)
		big_a[i] = uint8_t(i * 7);
	if_stats_desc desc;
	ifd *d = nullptr;
	// 52 + 12 (name) + 140 + 48 + 24 = 276; an A block of 1772 makes 2048.
	for (uint16_t a : {uint16_t(1772), uint16_t(1773), uint16_t(3000)}) {
		// The sizes sit on the limit, one byte beyond it and well beyond it, so both sides of the
		// switch from one buffer to a chain are tried.
		big_a_len = a;
		ASSERT_EQ(ifd_getstats(nullptr, 4, x.dev.ifd_index, 0, nullptr, 0, &desc, &d), 0);
		uint32_t len = rts_ifdsmlen(d, &desc);
		std::vector<uint8_t> flat(len + 8, 0xee);
		EXPECT_EQ(rts_ifdsmput(4, 9, 0, d, 0, &desc, flat.data()), len);
		flat.resize(len);
		msglist chain;
		ASSERT_EQ(rts_ifdsmput_chain(4, 9, 0, d, 0, &desc, len, &chain.head), 0);
		EXPECT_EQ(bytes_of(chain.head), flat) << a;
		// Through the handler: one buffer up to 2048, a chain above.
		auto r = request_of<rts_ifdsm>(RTS_IFDS_VERSION, RTS_IFDS_TYPE, 4, 9);
		r.ifd_index = x.dev.ifd_index;
		msglist reply;
		ASSERT_EQ(send_raw(rts_ifdsmproc, &r, sizeof(r), {}, reply), -1) << a;
		EXPECT_EQ(bytes_of(reply.head), flat) << a;
		EXPECT_EQ(reply.head->next == nullptr, len <= 2048) << a;
	}
	EXPECT_EQ(uint32_t(52 + 12 + 140 + 48 + 24 + 1772), 2048u);
	// Logical-interface statistics through the generic builder.
	static uint8_t own[140];
	x.unit.ifl_counters = own;
	msglist l;
	if_stats_desc ld;
	ifl *lo = nullptr;
	ASSERT_EQ(ifl_getstats(nullptr, 4, x.unit.ifl_index, 0, 0, nullptr, 0, 1, 0, 0, &ld, &lo),
	    0);
	ASSERT_EQ(rts_iflsmputgeneric(4, 3, 1, lo, 0, &ld, &l.head), 0);
	EXPECT_EQ(uint32_t(m_pkthdr(l.head).len), rts_iflsmlen(lo, &ld));
	// The unit borrowed the test's array; the pointer is taken back before the fixture detaches
	// the unit.
	x.unit.ifl_counters = nullptr;
}

} // namespace
} // namespace msgtest
