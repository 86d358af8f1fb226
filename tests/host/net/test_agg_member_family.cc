// The two member families, 45 on Ethernet links and 46 on SONET links,
// answer the same requests the same way: the checks on the configuring
// record's head, the operations, the second family and the change a
// replicated engine takes. One table runs against both.

#include "../support/log_capture.h"
#include "lacp_fixture.h"
#include "net/agg/if_agg_member.h"
#include "net/if_fambind.h"
#include "net_fixture.h"
#include "netl2/if_agg_bundle.h"
#include "netl2/if_agg_sa.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "sys/errno.h"

#include <memory>
#include <string>

namespace lacptest {
namespace member_families {

// The flag bits a replicated engine takes from a change request.
constexpr uint64_t CHANGE_BITS = 0x29fff93full | (0xfeull << 32);

struct family_kind {
	const char *what;
	uint8_t af, type;
	uint8_t shortest;	// the shortest record taken
	uint8_t head_min;	// below it the head itself is refused
	const char *who;	// the refusal of a second family names it
	iff_config_fn config;
};

const family_kind kinds[] = {
	{"ethernet", AF_AE_MEMBER, IFT_IEEE8023ADLAG, AE_SDL_MINLEN, AE_SDL_MINLEN, "ae_ether_iffconfig",
	    ae_ether_iffconfig},
	{"sonet", AF_SA_MEMBER, IFT_SA_MEMBER, 12 + 15, 15, "sa_iffconfig", sa_iffconfig},
};

// A record naming a bundle unit that does not exist.
std::vector<uint8_t>
record(uint8_t len, uint8_t type)
{
	std::vector<uint8_t> r = lacptest::member_record("zz9.0", 1, len, type);
	r.resize(len < 99 ? 99 : len);
	return r;
}

TEST(AggMemberFamilies, RequestsAreAnsweredAlike)
{
	bundle_world base;
	ASSERT_EQ(sa_initialize(), 0);
	ifd dev = {};
	ifl unit = {};
	strcpy(dev.ifd_name, "xe-0/0/0");
	ASSERT_EQ(ifd_attach(&dev), 0);
	ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
	constexpr uint64_t OLD = 0x0123456789abcdefull;
	enum : uint8_t { NONE, HAS_FAMILY };
	struct row {
		const char *what;
		int op;
		bool replica;
		uint8_t before;
		int len;		// of the record; 0 shortest, -1 one less than the head takes
		int type;		// 0 the family's
		uint16_t held;		// 0 the whole buffer
		int error;
		const char *logged;	// a part of the line, "%w" for the family's name
	} rows[] = {
		{"held less than the head", 1, false, NONE, 99, 0, 11, EINVAL, nullptr},
		{"another type", 1, false, NONE, 99, 6, 0, EINVAL, ": sdl type 6 is invalid"},
		{"a head too short", 1, false, NONE, -1, 0, 0, EINVAL, ": sdl address length"},
		{"longer than held", 1, false, NONE, 99, 0, 60, EINVAL, ": sdl address length 99 is invalid"},
		{"the shortest", 1, false, NONE, 0, 0, 0, 0, nullptr},
		{"a second family", 1, false, HAS_FAMILY, 99, 0, 0, EINVAL,
		    "%w: xe-0/0/0.0 already has family"},
		{"no operation", 0, false, HAS_FAMILY, 99, 0, 0, EINVAL, nullptr},
		{"an unknown operation", 4, false, HAS_FAMILY, 99, 0, 0, EINVAL, nullptr},
		{"a change unreplicated", 2, false, HAS_FAMILY, 99, 0, 0, EINVAL, nullptr},
		{"a change replicated", 2, true, HAS_FAMILY, 99, 0, 0, 0, nullptr},
		{"a change of nothing", 2, true, NONE, 99, 0, 0, EINVAL, nullptr},
		{"a delete replicated without a record", 3, true, HAS_FAMILY, 0, 0, 0, 0, nullptr},
	};
	for (const family_kind &k : kinds) {
		for (const row &r : rows) {
			SCOPED_TRACE(std::string(k.what) + ": " + r.what);
			iff *fam = nullptr;
			std::vector<uint8_t> good = record(99, k.type);
			iff_config_req rq = {};
			rq.af = k.af;
			rq.lladdr = good.data();
			rq.lladdr_len = uint16_t(good.size());
			if (r.before == HAS_FAMILY) {
				ASSERT_EQ(k.config(&unit, nullptr, 1, &rq, &fam, nullptr), 0);
				fam->iff_flags = OLD;
			}
			const uint8_t len = r.len == 0 ? k.shortest : r.len < 0 ? uint8_t(k.head_min - 1) : uint8_t(r.len);
			std::vector<uint8_t> rec = record(len, r.type != 0 ? uint8_t(r.type) : k.type);
			rq.lladdr = rec.data();
			rq.lladdr_len = r.held != 0 ? r.held : uint16_t(rec.size());
			if (r.op == 3 && r.replica) {
				rq.lladdr = nullptr;
				rq.lladdr_len = 0;
			}
			rq.flags = ~OLD;
			iff *out = reinterpret_cast<iff *>(1);
			LogCapture log;
			{
				std::unique_ptr<nettest::as_backup> replica;
				if (r.replica)
					replica = std::make_unique<nettest::as_backup>();
				EXPECT_EQ(k.config(&unit, fam, r.op, &rq, &out, nullptr), r.error);
			}
			const std::string text = log.take();
			if (r.logged != nullptr) {
				std::string want = r.logged;
				if (want.rfind("%w", 0) == 0)
					want = k.who + want.substr(2);
				EXPECT_NE(text.find(want), std::string::npos) << text;
			}
			if (r.error != 0) {
				EXPECT_EQ(out, nullptr);
				EXPECT_EQ(unit.ifl_families, fam);
				if (fam != nullptr)
					EXPECT_EQ(fam->iff_flags, OLD);
			} else if (r.op == 1) {
				ASSERT_NE(out, nullptr);
				EXPECT_EQ(out->iff_af, k.af);
				EXPECT_EQ(unit.ifl_families, out);
				EXPECT_EQ(out->iff_flags, ~OLD);
				fam = out;
			} else if (r.op == 2) {
				EXPECT_EQ(out, fam);
				EXPECT_EQ(fam->iff_flags, OLD ^ CHANGE_BITS);
			} else {
				EXPECT_EQ(out, nullptr);
				EXPECT_EQ(unit.ifl_families, nullptr);
				fam = nullptr;
			}
			if (fam != nullptr) {
				rq.lladdr = good.data();
				rq.lladdr_len = uint16_t(good.size());
				EXPECT_EQ(k.config(&unit, fam, 3, &rq, nullptr, nullptr), 0);
			}
			EXPECT_EQ(unit.ifl_families, nullptr);
		}
	}
	ifl_detach(&unit);
	ifd_detach(&dev);
	agg_bnodes_reset();
}

} // namespace member_families
} // namespace lacptest
