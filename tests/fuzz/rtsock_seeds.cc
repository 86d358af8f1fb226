// Writes the seed corpus of the routing-socket fuzz target: route requests
// of every operation in TLV and IDR form from the client library, each
// for the privileged and the unprivileged sender, and plain frames of the
// queue's own message types. Run by hand when the message formats change:
//   rtsock_seeds DIR   (built by the rtsock_seeds target of the host tests)
// With "pic" after DIR it writes the PIC request target's seeds instead:
// PIC requests of every operation and both forms, for either sender.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../user/librtsock/rtsock_client.h"
#include "../../user/librtsock/rtsc_dfw.h"
#include "../../user/librtsock/rtsc_filter.h"
#include "../../user/librtsock/rtsc_nh.h"
#include "../../user/librtsock/rtsc_pic.h"

namespace {

int n;

void
put(const char *dir, unsigned char pick, const void *frame, int len)
{
	std::string path = std::string(dir) + "/seed-" + std::to_string(n++);
	FILE *f = std::fopen(path.c_str(), "wb");
	if (f == nullptr)
		return;
	std::fputc(pick, f);
	std::fwrite(frame, 1, size_t(len), f);
	std::fclose(f);
}

} // namespace

int
main(int argc, char **argv)
{
	if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "pic") == 0)) {
		std::fprintf(stderr, "usage: rtsock_seeds DIR [pic]\n");
		return 2;
	}
	unsigned char buf[4096];
	if (argc == 3) {
		// A services card (type 659, class 4) and a plain one, at FPC 1
		// PIC 2 and FPC 0 PIC 1.
		const rtsc_pic cards[] = {{1 * 4 + 2, 659, 0x55, 1, 4, 0}, {1, 633, 0, 3, 0, 1}};
		for (const rtsc_pic &c : cards)
			for (unsigned form : {RTSC_TLV, RTSC_IDR})
				for (int op : {1, 2, 3, 4, 5}) {
					int len = rtsc_pic_request(form, op, 7, &c, buf, sizeof buf);
					if (len <= 0)
						return 1;
					put(argv[1], 0, buf, len);
					put(argv[1], 1, buf, len);
				}
		return 0;
	}
	for (unsigned form : {RTSC_TLV, RTSC_IDR})
		for (int op : {1, 2, 3, 4, 5}) {
			rtsc_route r = {};
			r.af = 2;
			r.rt_type = 1;
			r.nh_type = 0;		// the table's discard next hop
			r.plen = 24;
			r.prefix[0] = 10;
			r.prefix[1] = uint8_t(op);
			int len = rtsc_route_request(form, op, 1, &r, buf, sizeof buf);
			if (len <= 0)
				return 1;
			put(argv[1], 0, buf, len);
			put(argv[1], 1, buf, len);
		}
	// Plain frames: the 24-byte header of the ifs (47) and ifscli (85)
	// types and of a route, padded to 64 bytes.
	for (unsigned char type : {47, 85, 2})
		for (unsigned char op : {1, 4}) {
			unsigned char f[64] = {};
			f[0] = 1;		// plain format
			f[4] = 89;		// version
			f[5] = type;
			f[6] = op;
			f[8] = sizeof f;	// stated length
			f[20] = 24;		// fixed length
			put(argv[1], 0, f, sizeof f);
		}
	// Route statistics (type 4): the 48-byte fixed part and a /32 prefix,
	// as get and get-next, and with a counter mask.
	for (unsigned char op : {4, 5})
		for (unsigned char flags : {0, 2}) {
			unsigned char f[52] = {};
			f[0] = 1;
			f[4] = 91;
			f[5] = 4;
			f[6] = op;
			f[8] = sizeof f;
			f[20] = 48;
			f[28] = 2;		// family
			f[29] = 1;		// daemon route
			f[34] = 32;		// prefix length
			f[42] = 1;		// counter mask
			f[44] = flags;
			f[48] = 10;
			f[51] = 1;
			put(argv[1], 0, f, sizeof f);
		}
	// Filter programs (pick bit 2; bits 3-4 the record): a device index
	// test, a name prefix, an or with its skip, a route prefix against an
	// address, and a chain from a next hop to its family.
	{
		rtsc_filter f;
		rtsc_filter_init(&f);
		rtsc_filter_load(&f, "ifd_index");
		rtsc_filter_int(&f, 5);
		int left = rtsc_filter_op(&f, RTSC_FOP_EQ, 0);
		put(argv[1], 4, f.buf, int(f.len));
		rtsc_filter_load(&f, "ifd_name");
		rtsc_filter_string(&f, "ge-");
		rtsc_filter_op(&f, RTSC_FOP_REGEX, 0);
		int orr = rtsc_filter_op(&f, RTSC_FOP_OR, 0);
		rtsc_filter_skip(&f, left, orr, 1);
		put(argv[1], 4, f.buf, int(f.len));
		const unsigned char a[4] = {10, 0, 0, 0};
		rtsc_filter_init(&f);
		rtsc_filter_load(&f, "rt_prefix");
		rtsc_filter_item(&f, RTSC_FI_ADDR4, a, 4, 0);
		rtsc_filter_op(&f, RTSC_FOP_IPV4_EQ, 1);
		put(argv[1], 4 | 8, f.buf, int(f.len));
		rtsc_filter_init(&f);
		rtsc_filter_struct(&f);
		rtsc_filter_field(&f, "rnh_iff");
		rtsc_filter_op(&f, RTSC_FOP_RVALUE, 0);
		rtsc_filter_field(&f, "iff_af");
		rtsc_filter_op(&f, RTSC_FOP_RVALUE, 0);
		rtsc_filter_context(&f);
		rtsc_filter_field(&f, "rtm_type");
		rtsc_filter_op(&f, RTSC_FOP_RVALUE, 0);
		rtsc_filter_op(&f, RTSC_FOP_PLUS, 0);
		put(argv[1], 4 | 16, f.buf, int(f.len));
	}
	// Next-hop requests (type 10) in both forms: a unicast next hop of
	// the local unit by every op, and lists, indexed, indirect, sample and
	// flood next hops over it with their member records (the indexed one
	// also with a slot equal to the board's count, the list with a cut
	// member), and composite ones with their option block. The members
	// name index 1, which the fuzzer moves.
	for (unsigned form : {RTSC_TLV, RTSC_IDR}) {
		for (int op : {1, 2, 3, 4, 5, 8}) {
			rtsc_nh nh = {};
			nh.af = 2;
			nh.type = 2;
			nh.ifl = 1;
			nh.index = op == 1 || op == 8 ? 0 : 1;
			int len = rtsc_nh_request(form, op, 1, &nh, buf, sizeof buf);
			if (len <= 0)
				return 1;
			put(argv[1], 0, buf, len);
		}
		unsigned char info[4 * 116];
		// Each kind's member record is written just before its request.
		enum entry { LIST, LIST_CUT, SAMPLE, FLOOD };
		struct kind {
			unsigned char type, info_kind, fwd_type, subtype;
			entry record;
		} kinds[] = {
			{3, RTSC_NHI_LIST, 0, 0, LIST},
			{3, RTSC_NHI_LIST, 0, 0, LIST_CUT},
			{5, RTSC_NHI_LIST, 3, 0, LIST},
			{20, RTSC_NHI_LIST, 0, 0, SAMPLE},
			{21, RTSC_NHI_FLOOD, 0, 3, FLOOD},
		};
		for (const kind &k : kinds) {
			rtsc_nh nh = {};
			nh.af = k.type == 21 ? 55 : 2;
			nh.type = k.type;
			nh.ifl = 1;
			nh.info_kind = k.info_kind;
			nh.fwd_type = k.fwd_type;
			nh.subtype = k.subtype;
			int n = k.record == SAMPLE ? rtsc_nh_sample_entry(info, 1)
			    : k.record == FLOOD ? rtsc_nh_flood_entry(info, 1, 0)
			    : rtsc_nh_list_entry(info, 1) - (k.record == LIST_CUT ? 4 : 0);
			nh.info = info;
			nh.info_len = unsigned(n);
			int len = rtsc_nh_request(form, 8, 1, &nh, buf, sizeof buf);
			if (len <= 0)
				return 1;
			put(argv[1], 0, buf, len);
		}
		// A service next hop over the local unit, and an indirect next hop
		// over the multicast next hop of an interface list.
		for (int which = 0; which < 2; which++) {
			unsigned int ifl = 1;
			rtsc_nh nh = {};
			nh.af = 2;
			nh.ifl = 1;
			nh.info = info;
			if (which == 0) {
				nh.type = 22;
				nh.info_kind = RTSC_NHI_SERVICE;
				nh.info_len = unsigned(rtsc_nh_service_block(info, 7, &ifl, 1, 1, 0, "seed"));
			} else {
				nh.type = 5;
				nh.fwd_type = 10;
				nh.info_kind = RTSC_NHI_IFLIST;
				__builtin_memcpy(info, &ifl, 4);
				nh.info_len = 4;
			}
			int len = rtsc_nh_request(form, 8, 1, &nh, buf, sizeof buf);
			if (len <= 0)
				return 1;
			put(argv[1], 0, buf, len);
		}
		for (unsigned slot : {1u, 4u}) {
			int n = rtsc_nh_idxd_entry(info, 0, 1);
			n += rtsc_nh_idxd_entry(info + n, slot, 1);
			n += rtsc_nh_idxd_entry(info + n, RTSC_NH_IDXD_DEFAULT, 1);
			rtsc_nh nh = {};
			nh.af = 2;
			nh.type = 4;
			nh.info_kind = RTSC_NHI_INDEXED;
			nh.info = info;
			nh.info_len = unsigned(n);
			int len = rtsc_nh_request(form, 8, 1, &nh, buf, sizeof buf);
			if (len <= 0)
				return 1;
			put(argv[1], 0, buf, len);
		}
		// A composite next hop over index 1 with function, format and
		// opaque data in its option block; and one whose list is cut.
		for (int cut : {0, 1}) {
			unsigned char opts[64];
			const unsigned int member = 1;
			const unsigned char opaque[6] = {4, 0, 'o', 'p', 'a', 'q'};
			int n = rtsc_nh_comp_u16(opts, sizeof opts, RTSC_COMP_FUNC, 1);
			int list = n;
			n += rtsc_nh_comp_list(opts + n, int(sizeof opts) - n, RTSC_COMP_NHLIST, &member, 1);
			if (cut)
				opts[list + 2] = 8;	// the list's length leaves out its member
			n += rtsc_nh_comp_u16(opts + n, int(sizeof opts) - n, RTSC_COMP_FORMAT, 2);
			n += rtsc_nh_comp_tlv(opts + n, int(sizeof opts) - n, RTSC_COMP_OPAQUE, opaque,
			    sizeof opaque);
			rtsc_nh nh = {};
			nh.af = 2;
			nh.type = RTSC_NH_COMPOSITE;
			nh.options = opts;
			nh.options_len = unsigned(n);
			int len = rtsc_nh_request(form, 8, 1, &nh, buf, sizeof buf);
			if (len <= 0)
				return 1;
			put(argv[1], 0, buf, len);
		}
	}
	// Firewall-filter requests: the first piece of a program (a header
	// with the program's magic), a whole header-only program, and a get,
	// get-next and delete.
	for (unsigned form : {RTSC_TLV, RTSC_IDR}) {
		unsigned char header[344] = {0xef, 0xbe, 0xd2, 0xfe, 0, 0x22};
		const struct {
			int op;
			unsigned int total;
			unsigned char whole;
			bool data;
		} reqs[] = {{1, 1000, 0, true}, {2, 344, 0, true}, {4, 0, 1, false},
		    {5, 0, 0, false}, {3, 0, 0, false}};
		for (const auto &q : reqs) {
			rtsc_dfw v = {};
			v.af = 2;
			v.index = 7;
			v.total = q.total;
			v.whole = q.whole;
			v.data = q.data ? header : nullptr;
			v.data_len = q.data ? sizeof header : 0;
			int len = rtsc_dfw_request(form, q.op, 1, &v, buf, sizeof buf);
			if (len <= 0)
				return 1;
			put(argv[1], 0, buf, len);
		}
	}
	// Flow statistics in plain form: the collector's statistics (type 66,
	// 612 bytes: the block from byte 28 with the device index at 540, the
	// device name at 552) by name, by index and get-next; its file
	// statistics (67, 280 bytes: index at 96, name at 220); the
	// aggregator's instance statistics (78: 44 fixed bytes, flags, id,
	// the two name lengths with their NUL, then the names padded to 4)
	// by id, by instance and PIC name, and get-next.
	auto plain = [&](unsigned char type, unsigned char op, unsigned int len,
	    unsigned int fixlen, unsigned char *f) {
		std::memset(f, 0, len);
		f[0] = 1;
		f[4] = 89;
		f[5] = type;
		f[6] = op;
		std::memcpy(f + 8, &len, 4);
		f[12] = 7;		// sequence
		std::memcpy(f + 20, &fixlen, 2);
	};
	auto word = [](unsigned char *f, unsigned int at, unsigned int v) {
		std::memcpy(f + at, &v, 4);
	};
	const struct {
		unsigned char op;
		unsigned int index;
		const char *name;
	} collector[] = {{4, 0, "cp-1/2/0"}, {4, 1, ""}, {5, 0, ""}};
	for (const auto &c : collector) {
		plain(66, c.op, 612, 612, buf);
		word(buf, 540, c.index);
		std::memcpy(buf + 552, c.name, std::strlen(c.name));
		put(argv[1], 0, buf, 612);
		plain(67, 4, 280, 280, buf);
		word(buf, 96, c.index);
		std::memcpy(buf + 220, c.name, std::strlen(c.name));
		put(argv[1], 0, buf, 280);
	}
	const struct {
		unsigned char op;
		unsigned int id;
		const char *inst, *pic;
	} instances[] = {{4, 3, "", ""}, {4, 0, "inst-a", "ap-1/2/0"}, {5, 0, "", ""}};
	for (const auto &q : instances) {
		const unsigned int il = unsigned(std::strlen(q.inst)), pl = unsigned(std::strlen(q.pic));
		const unsigned int iroom = il ? (il + 1 + 3) & ~3u : 0, proom = pl ? (pl + 1 + 3) & ~3u : 0;
		const unsigned int len = 44 + iroom + proom;
		plain(78, q.op, len, 44, buf);
		word(buf, 24, 1);	// ask the PICs
		word(buf, 28, q.id);
		word(buf, 32, il ? il + 1 : 0);
		word(buf, 36, pl ? pl + 1 : 0);
		std::memcpy(buf + 44, q.inst, il);
		std::memcpy(buf + 44 + iroom, q.pic, pl);
		put(argv[1], 0, buf, int(len));
	}
	return 0;
}
