// Family and address requests: result, error number and state after, the
// election of the primary family, class counters and generation numbers.

#include "net_fixture.h"
#include "net/if_pointchange.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "vlx/vlx_caps.h"

namespace nettest {
namespace {

// A media module's family and address procedures: families are plain
// records, attached and detached through the model.
int fam_config_result;
ifa fake_addr;

int
fake_ifa_proc(iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (op == 1) {
		fake_addr.ifa_iff = f;
		fake_addr.ifa_flags = rq->flags;
		*out = &fake_addr;
	}
	return 0;
}
const iff_procs fam_procs = {nullptr, nullptr, nullptr, nullptr, fake_ifa_proc};

int
fake_iffconfig(ifl *l, iff *f, int op, const void *rqp, iff **out, void *)
{
	if (fam_config_result != 0)
		return fam_config_result;
	const auto *rq = static_cast<const iff_req *>(rqp);
	if (op == 1) {
		auto *n = new iff{};
		n->iff_af = rq->af;
		n->iff_rtbindex = rq->rtbindex;
		n->iff_flags = rq->flags;
		n->iff_proc = &fam_procs;
		int error = iff_attach(l, n);
		if (error != 0) {
			delete n;
			return error;
		}
		*out = n;
		return 0;
	}
	if (op == 2) {
		f->iff_flags = rq->flags;
		iff_change(f);
		return 0;
	}
	iff_detach(f);
	delete f;
	return 0;
}

struct dev_fixture {
	ifd dev = {};
	ifl units[3] = {};
	dev_fixture(const char *name, uint16_t devflags = 0)
	{
		strcpy(dev.ifd_name, name);
		dev.ifd_devflags = devflags;
		dev.ifd_m.iffconfig = fake_iffconfig;
		EXPECT_EQ(ifd_attach(&dev), 0);
		for (uint32_t u = 0; u < 3; u++) {
			units[u].ifl_unit = u;
			EXPECT_EQ(ifl_attach(&dev, &units[u], 0), 0);
		}
	}
	~dev_fixture()
	{
		for (auto &u : units) {
			while (u.ifl_families != nullptr) {
				iff *f = u.ifl_families;
				f->iff_addrs = nullptr;
				iff_detach(f);
				delete f;
			}
			ifl_detach(&u);
		}
		ifd_detach(&dev);
	}
	int fam(int op, uint32_t unit, const iff_req &rq, iff **out = nullptr)
	{
		return iff_request(nullptr, op, 0, dev.ifd_index, 0, nullptr, unit, nullptr, &rq,
		    out,
		    nullptr);
	}
};

iff_req
fam_req(uint8_t af, uint16_t table, uint64_t flags = 0)
{
	iff_req rq = {};
	rq.af = af;
	rq.rtbindex = table;
	rq.flags = flags;
	return rq;
}

TEST(FamilyRequests, Cases)
{
	dev_fixture d("ge-1/0/0");
	rtb *t = make_table(2, RTB_INDEX_ANY, "famcases");
	ASSERT_NE(t, nullptr);
	iff *f0 = nullptr;
	ASSERT_EQ(d.fam(1, 0, fam_req(2, t->rtb_index), &f0), 0);
	ASSERT_NE(f0, nullptr);
	EXPECT_EQ(t->rtb_refs, 1u);
	EXPECT_EQ(iff_by_index(d.units[0].ifl_index, 2), f0);
	static ifd bare;
	strcpy(bare.ifd_name, "ge-1/0/9");
	ASSERT_EQ(ifd_attach(&bare), 0);
	static ifl bare_unit;
	ASSERT_EQ(ifl_attach(&bare, &bare_unit, 0), 0);
	iff_req pc = fam_req(2, t->rtb_index);
	pc.reqflags = IFFRQ_POINTCHANGE;
	static const if_pointchange refused = {0x4, 0, nullptr, 0, nullptr};
	pc.pc = &refused;
	struct {
		const char *what;
		int op;
		uint16_t dev;
		uint32_t unit;
		iff_req rq;
		int want;
	} cases[] = {
	    {"family 59", 1, d.dev.ifd_index, 1, fam_req(59, 0), EINVAL},
	    {"family 0", 1, d.dev.ifd_index, 1, fam_req(0, 0), EINVAL},
	    {"operation 6", 6, d.dev.ifd_index, 0, fam_req(2, 0), EINVAL},
	    {"add of an existing family", 1, d.dev.ifd_index, 0, fam_req(2, 0), EEXIST},
	    {"add on a missing unit", 1, d.dev.ifd_index, 7, fam_req(2, 0), ENOENT},
	    {"add without iffconfig", 1, bare.ifd_index, 0, fam_req(2, 0), EOPNOTSUPP},
	    {"add to a missing table", 1, d.dev.ifd_index, 1, fam_req(2, 999), ENOENT},
	    {"change of a missing family", 2, d.dev.ifd_index, 1, fam_req(2, 0), ENOENT},
	    {"point change of a field nobody applies", 2, d.dev.ifd_index, 0, pc, EOPNOTSUPP},
	    {"delete of a missing family", 3, d.dev.ifd_index, 1, fam_req(28, 0), ENOENT},
	    {"get of a missing family", 4, d.dev.ifd_index, 0, fam_req(28, 0), ENOENT},
	    {"get-next past the last", 5, d.dev.ifd_index, 0, fam_req(2, 0), ENOENT},
	    {"get-next on a missing unit", 5, d.dev.ifd_index, 9, fam_req(0, 0), ENOENT},
	};
	for (auto &c : cases) {
		iff *res = reinterpret_cast<iff *>(1);
		EXPECT_EQ(iff_request(nullptr, c.op, 0, c.dev, 0, nullptr, c.unit, nullptr, &c.rq,
		    &res,
		    nullptr), c.want) << c.what;
		EXPECT_EQ(res, nullptr) << c.what;
	}
	EXPECT_EQ(t->rtb_refs, 1u);
	EXPECT_EQ(d.units[1].ifl_families, nullptr);
	// Found by unit index as well as by device name and unit.
	iff *g = nullptr;
	iff_req get = fam_req(2, 0);
	EXPECT_EQ(iff_request(nullptr, 4, d.units[0].ifl_index, 0, 0, nullptr, 0, nullptr, &get, &g,
	    nullptr), 0);
	EXPECT_EQ(g, f0);
	g = nullptr;
	EXPECT_EQ(iff_request(nullptr, 4, 0, 0, 8, "ge-1/0/0", 0, nullptr, &get, &g, nullptr), 0);
	EXPECT_EQ(g, f0);
	EXPECT_EQ(d.fam(5, 0, fam_req(0, 0), &g), 0);
	EXPECT_EQ(g, f0);
	// A table deleted while bound takes no new families and goes with the
	// last one.
	uint16_t ti = t->rtb_index;
	EXPECT_EQ(drop_table(t), 0);
	EXPECT_EQ(rt_table_find(2, ti), t);
	EXPECT_EQ(d.fam(1, 1, fam_req(2, ti)), ENOENT);
	EXPECT_EQ(d.fam(3, 0, fam_req(2, ti)), 0);
	EXPECT_EQ(rt_table_find(2, ti), nullptr);
	EXPECT_EQ(iff_by_index(d.units[0].ifl_index, 2), nullptr);
	ifl_detach(&bare_unit);
	ifd_detach(&bare);
}

TEST(FamilyRequests, TablesOfOtherFamilies)
{
	rtb *t = nullptr;
	EXPECT_TRUE(iff_request_check_other_rtb(54, 77, &t));
	EXPECT_TRUE(iff_request_check_other_rtb(38, 1, &t));
	EXPECT_FALSE(iff_request_check_other_rtb(38, 2, &t));
	EXPECT_FALSE(iff_request_check_other_rtb(40, 5, &t));	// family 37 has no table 5
	EXPECT_TRUE(iff_request_check_other_rtb(2, 0, &t));
	EXPECT_EQ(t, rt_table_find(2, 0));
	dev_fixture d("ge-1/0/1");
	// Family 54 binds to a table index that exists nowhere.
	EXPECT_EQ(d.fam(1, 0, fam_req(54, 77)), 0);
	EXPECT_EQ(d.fam(1, 1, fam_req(40, 5)), ENOENT);
	EXPECT_EQ(d.fam(3, 0, fam_req(54, 77)), 0);
}

TEST(FamilyRequests, PrimaryElection)
{
	rtb *t = make_table(2, RTB_INDEX_ANY, "primary");
	ASSERT_NE(t, nullptr);
	dev_fixture d("ge-1/0/2");
	dev_fixture lo("lo9", IFD_LOOPBACK);
	iff *lof = nullptr, *f0 = nullptr, *f1 = nullptr;
	// A loopback family scores 0 and is never elected.
	ASSERT_EQ(lo.fam(1, 0, fam_req(2, t->rtb_index), &lof), 0);
	EXPECT_EQ(t->rtb_primary_iff, nullptr);
	ASSERT_EQ(d.fam(1, 1, fam_req(2, t->rtb_index), &f1), 0);
	EXPECT_EQ(t->rtb_primary_iff, f1);
	EXPECT_EQ(t->rtb_primary_score, 6);	// 1 + 3 + 2
	ASSERT_EQ(d.fam(1, 0, fam_req(2, t->rtb_index), &f0), 0);
	EXPECT_EQ(t->rtb_primary_iff, f0);
	EXPECT_EQ(t->rtb_primary_score, 7);
	EXPECT_TRUE(f0->iff_flags & IFFF_PRIMARY);
	EXPECT_FALSE(f1->iff_flags & IFFF_PRIMARY);
	// Asking for primary on unit 1 raises it to 12.
	EXPECT_EQ(d.fam(2, 1, fam_req(2, t->rtb_index, IFFF_PRIMARY_REQ)), 0);
	EXPECT_EQ(t->rtb_primary_iff, f1);
	EXPECT_EQ(t->rtb_primary_score, 12);
	EXPECT_FALSE(f0->iff_flags & IFFF_PRIMARY);
	// Dropping the request again: the scan finds unit 0 better.
	EXPECT_EQ(d.fam(2, 1, fam_req(2, t->rtb_index)), 0);
	EXPECT_EQ(t->rtb_primary_iff, f0);
	EXPECT_EQ(t->rtb_primary_score, 7);
	// Deleting the primary elects the best remaining one; the last delete
	// empties the slot (the loopback family does not count).
	EXPECT_EQ(d.fam(3, 0, fam_req(2, t->rtb_index)), 0);
	EXPECT_EQ(t->rtb_primary_iff, f1);
	EXPECT_EQ(t->rtb_primary_score, 6);
	EXPECT_EQ(d.fam(3, 1, fam_req(2, t->rtb_index)), 0);
	EXPECT_EQ(t->rtb_primary_iff, nullptr);
	EXPECT_EQ(t->rtb_primary_score, 0);
	EXPECT_EQ(lo.fam(3, 0, fam_req(2, t->rtb_index)), 0);
	EXPECT_EQ(t->rtb_refs, 0u);
	EXPECT_EQ(drop_table(t), 0);
	// Without a table the static slot of the family number elects.
	iff *s = nullptr;
	ASSERT_EQ(d.fam(1, 2, fam_req(54, 3), &s), 0);
	EXPECT_EQ(static_ifprimary[54], s);
	EXPECT_EQ(static_ifpr_scores[54], 6);
	EXPECT_EQ(d.fam(3, 2, fam_req(54, 3)), 0);
	EXPECT_EQ(static_ifprimary[54], nullptr);
	// Families that take no part in the election.
	iff *ig = nullptr;
	ASSERT_EQ(d.fam(1, 2, fam_req(43, 0), &ig), 0);
	EXPECT_EQ(static_ifprimary[43], nullptr);
	EXPECT_FALSE(ig->iff_flags & IFFF_PRIMARY);
}

TEST(FamilyRequests, BusyDeletesAndClassCounters)
{
	dev_fixture d("ge-1/0/3");
	iff *f = nullptr;
	ASSERT_EQ(d.fam(1, 0, fam_req(2, 0, IFFF_CLASS_A | IFFF_CLASS_B)), 0);
	f = iff_find(&d.units[0], 2);
	ASSERT_NE(f->iff_classstats, nullptr);
	auto *b = static_cast<uint8_t *>(f->iff_classstats);
	b[0] = b[2016] = b[4032] = 9;
	// Bit 13 off while bit 8 stays on zeroes only the second part.
	EXPECT_EQ(d.fam(2, 0, fam_req(2, 0, IFFF_CLASS_A)), 0);
	EXPECT_EQ(f->iff_classstats, b);
	EXPECT_EQ(b[0], 9);
	EXPECT_EQ(b[2016], 0);
	EXPECT_EQ(b[4032], 9);
	// A family with an address is busy unless the kernel owns it.
	ifa a = {};
	f->iff_addrs = &a;
	EXPECT_EQ(d.fam(3, 0, fam_req(2, 0)), EBUSY);
	EXPECT_EQ(f->iff_classstats, b);
	f->iff_addrs = nullptr;
	// A delete the media module refuses leaves the counters in place.
	fam_config_result = EIO;
	EXPECT_EQ(d.fam(3, 0, fam_req(2, 0)), EIO);
	fam_config_result = 0;
	EXPECT_EQ(f->iff_classstats, b);
	EXPECT_EQ(iff_find(&d.units[0], 2), f);
	// All class bits off frees the block.
	EXPECT_EQ(d.fam(2, 0, fam_req(2, 0)), 0);
	EXPECT_EQ(f->iff_classstats, nullptr);
	EXPECT_EQ(d.fam(3, 0, fam_req(2, 0)), 0);
	EXPECT_EQ(iff_find(&d.units[0], 2), nullptr);
}

TEST(FamilyRequests, GenerationNumbers)
{
	dev_fixture d("ge-1/0/4");
	uint32_t next = iff_generation;
	iff *f = nullptr;
	ASSERT_EQ(d.fam(1, 0, fam_req(2, 0), &f), 0);
	EXPECT_EQ(f->iff_gen, next);
	EXPECT_EQ(iff_generation, next + 1);
	// A re-attach keeps its number.
	iff_detach(f);
	ASSERT_EQ(iff_attach(&d.units[0], f), 0);
	EXPECT_EQ(f->iff_gen, next);
	EXPECT_EQ(iff_generation, next + 1);
	// A private unit numbers from the private counter.
	d.units[1].ifl_kflags |= IFLKF_PRIVATE;
	uint32_t pnext = iff_priv_generation;
	iff *p = nullptr;
	ASSERT_EQ(d.fam(1, 1, fam_req(2, 0), &p), 0);
	EXPECT_EQ(p->iff_gen, pnext);
	// A backup without replication information attaches with the mark.
	static vlx_kernel_caps caps;
	caps.is_state_replica = 1;
	vlx_kernel_caps *old = vlx_cap_p;
	vlx_cap_p = &caps;
	iff *bk = nullptr;
	ASSERT_EQ(d.fam(1, 2, fam_req(2, 0), &bk), 0);
	EXPECT_EQ(bk->iff_gen, IF_GEN_MISSING);
	EXPECT_EQ(iff_generation, next + 1);
	vlx_cap_p = old;
	// Entry 0 of iftable holds units: a family 0 is refused at attach.
	iff z = {};
	EXPECT_EQ(iff_attach(&d.units[2], &z), EINVAL);
}

TEST(AddressRequests, Cases)
{
	dev_fixture d("ge-1/0/5");
	iff *f = nullptr, *k = nullptr;
	ASSERT_EQ(d.fam(1, 0, fam_req(2, 0), &f), 0);
	ASSERT_EQ(d.fam(1, 1, fam_req(28, 0, IFFF_KERNEL), &k), 0);
	iff *noproc = nullptr;
	ASSERT_EQ(d.fam(1, 2, fam_req(2, 0), &noproc), 0);
	noproc->iff_proc = nullptr;
	ifa_req rq = {};
	rq.flags = 0x11;
	struct {
		const char *what;
		int op;
		uint32_t unit;
		int af;
		int want;
	} cases[] = {
	    {"family 0", 1, 0, 0, EINVAL},
	    {"family 59", 1, 0, 59, EINVAL},
	    {"operation 7", 7, 0, 2, EINVAL},
	    {"no such family", 1, 0, 28, EAFNOSUPPORT},
	    {"no such unit", 1, 9, 2, EAFNOSUPPORT},
	    {"no address procedure, add", 1, 2, 2, EOPNOTSUPP},
	    {"no address procedure, get", 4, 2, 2, ENOENT},
	    {"kernel-owned family, add", 1, 1, 28, EOPNOTSUPP},
	    {"kernel-owned family, get", 4, 1, 28, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(ifa_request(nullptr, c.op, 0, d.dev.ifd_index, 0, nullptr, c.unit, c.af,
		    &rq,
		    nullptr), c.want) << c.what;
	f->iff_rtbindex = 0;
	ifa *a = nullptr;
	fake_addr = {};
	fake_addr.ifa_rtbindex = 77;
	ASSERT_EQ(ifa_request(nullptr, 1, 0, d.dev.ifd_index, 0, nullptr, 0, 2, &rq, &a), 0);
	EXPECT_EQ(a, &fake_addr);
	EXPECT_EQ(a->ifa_rtbindex, 0);	// the family's table
	EXPECT_EQ(a->ifa_flags, 0x01);	// a master clears bit 4
	// Generation numbers of addresses.
	uint32_t next = ifa_generation;
	ifa_attached(a);
	EXPECT_EQ(a->ifa_gen, next);
	EXPECT_EQ(ifa_generation, next + 1);
}

} // namespace
} // namespace nettest
