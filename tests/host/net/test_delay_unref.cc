// Delayed releases of sub next hops: a holder that stops using a next hop
// keeps its reference until every ifstate client has passed the holder's
// queued change. A random sequence of changes, releases, client reads and
// holder deletes is checked against a model after every step.

#include "../ifstate/ifstate_fixture.h"

#include <random>
#include <set>

#include "net/rnh/rnh.h"
#include "net/rnh/rnh_comp.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "nh_requests.h"

namespace ifstest {

namespace {

class DelayUnref : public IfstateTest {
protected:
	void SetUp() override
	{
		IfstateTest::SetUp();
		before = rts_ifs_unref_stats;
	}
	uint32_t outstanding() const
	{
		return (rts_ifs_unref_stats.queued[1] - before.queued[1]) -
		    (rts_ifs_unref_stats.completed[1] - before.completed[1]);
	}
	// A next hop whose ifstate record is o's.
	static void bind(rnh *holder, obj *o) { holder->rnh_ifstate = &o->ifs; }
	// A table's next hop, changed while one engine client waits, that
	// gives up its only reference to sub: the release waits for the client.
	struct waiting_unref {
		client *a = nullptr;
		obj *h = nullptr;
		rnh holder = {}, sub = {};
	};
	void unref_while_waiting(waiting_unref &w)
	{
		w.a = open(IFSTATE_CLIENT_PFE);
		w.h = make(T_TABLE);
		drain(w.a);
		bind(&w.holder, w.h);
		w.sub.rnh_refcnt = 1;
		chg(w.h);
		rnh_delay_holder_unref(&w.holder, &w.sub);
	}
	rts_ifs_unref_stats_t before;
};

class DelayUnrefModel : public DelayUnref, public ::testing::WithParamInterface<unsigned> {};

} // namespace

TEST_F(DelayUnref, WithoutClientsTheReferenceGoesAtOnce)
{
	obj *h = make(T_TABLE);
	rnh holder = {}, sub = {};
	bind(&holder, h);
	sub.rnh_refcnt = 2;
	rnh_delay_holder_unref(&holder, &sub);
	EXPECT_EQ(sub.rnh_refcnt, 1u);
	EXPECT_EQ(outstanding(), 0u);
}

TEST_F(DelayUnref, HeldUntilEveryClientPassedTheChange)
{
	client *a = open(IFSTATE_CLIENT_PFE), *b = open(IFSTATE_CLIENT_USER_DAEMON);
	obj *h = make(T_TABLE);
	drain(a);
	drain(b);
	rnh holder = {}, sub = {};
	bind(&holder, h);
	sub.rnh_refcnt = 2;	// the holder's and one other
	chg(h);
	rnh_delay_holder_unref(&holder, &sub);
	EXPECT_EQ(sub.rnh_refcnt, 2u);
	EXPECT_EQ(outstanding(), 1u);
	EXPECT_EQ(drain(a), (V{"c" + std::to_string(h->id)}));
	EXPECT_EQ(sub.rnh_refcnt, 2u) << "released before the second client passed";
	drain(b);
	EXPECT_EQ(sub.rnh_refcnt, 1u);
	EXPECT_EQ(outstanding(), 0u);
}

TEST_F(DelayUnref, NothingToDelayOn)
{
	client *a = open(IFSTATE_CLIENT_PFE);
	obj *h = make(T_TABLE);
	static const rts_ifstate_methods plain_methods = {
	    nullptr, nullptr, nullptr, t_free, t_info, nullptr, nullptr, nullptr, nullptr};
	ASSERT_EQ(rts_ifstate_register(T_PLAIN, &plain_methods, 0), 0);
	obj *plain = make(T_PLAIN);	// a type without substructures
	rnh nobody = {}, on_plain = {}, holder = {}, priv = {};
	bind(&on_plain, plain);
	bind(&holder, h);
	priv.rnh_kflags = RNHKF_PRIVATE;
	priv.rnh_refcnt = 1;
	rnh sub = {};
	sub.rnh_refcnt = 3;
	rnh_delay_holder_unref(&nobody, &sub);
	rnh_delay_holder_unref(&on_plain, &sub);
	EXPECT_EQ(sub.rnh_refcnt, 1u);
	rnh_delay_holder_unref(&holder, &priv);	// private next hops are not published
	EXPECT_EQ(priv.rnh_refcnt, 0u);
	rnh_delay_holder_unref(&holder, nullptr);
	EXPECT_EQ(outstanding(), 0u);
	drain(a);
}

TEST_F(DelayUnref, DeletedHolderReleasesOnceTheDeleteIsPassed)
{
	waiting_unref w;
	unref_while_waiting(w);
	int id = w.h->id;
	EXPECT_FALSE(del(w.h));
	EXPECT_EQ(w.sub.rnh_refcnt, 1u);
	EXPECT_EQ(drain(w.a), (V{"d" + std::to_string(id)}));
	EXPECT_EQ(w.sub.rnh_refcnt, 0u);
	EXPECT_EQ(freed, (std::vector<int>{id}));
	EXPECT_EQ(outstanding(), 0u);
}

TEST_F(DelayUnref, ClosingTheLastWaitingClientReleases)
{
	waiting_unref w;
	unref_while_waiting(w);
	EXPECT_EQ(w.sub.rnh_refcnt, 1u);
	close(w.a);
	EXPECT_EQ(w.sub.rnh_refcnt, 0u);
	EXPECT_EQ(outstanding(), 0u);
}

namespace {

// Option block of a composite request: function 1 over one component, and a
// derived list. Items are {u16 type, u16 length with head, value}.
std::vector<uint8_t>
delay_comp_opts(uint32_t component, const std::vector<uint32_t> &derived)
{
	std::vector<uint8_t> b;
	auto item = [&b](uint16_t type, const std::vector<uint32_t> &words, bool list) {
		std::vector<uint8_t> v;
		if (list) {
			uint32_t n = uint32_t(words.size());
			v.resize(4);
			memcpy(v.data(), &n, 2);
		}
		size_t at = v.size();
		v.resize(at + 4 * words.size());
		memcpy(v.data() + at, words.data(), 4 * words.size());
		uint16_t len = uint16_t(4 + v.size());
		size_t pos = b.size();
		b.resize(pos + len);
		memcpy(&b[pos], &type, 2);
		memcpy(&b[pos + 2], &len, 2);
		memcpy(&b[pos + 4], v.data(), v.size());
	};
	item(RNH_COMP_TLV_FUNC, {1}, false);
	item(RNH_COMP_TLV_NHLIST, {component}, true);
	item(RNH_COMP_TLV_DERIVED, derived, true);
	return b;
}

int
delay_comp_request(uint32_t op, uint32_t index, const std::vector<uint8_t> *o, rnh **res)
{
	rnh_req rq = kernel::nhtest::composite_req(op, index, o, res);
	return rnh_request(&rq, nullptr);
}

} // namespace

// A composite's change keeps its old derived list, as one node on its
// record, until every client has passed the change; then each reference
// goes with the list.
TEST_F(DelayUnref, ACompositesOldDerivedListGoesOnceEveryClientPassed)
{
	client *a = open(IFSTATE_CLIENT_PFE), *b = open(IFSTATE_CLIENT_USER_DAEMON);
	obj *h = make(T_TABLE);
	drain(a);
	drain(b);
	std::vector<rnh *> u;
	for (int i = 0; i < 4; i++) {
		rnh *m = nullptr;
		ASSERT_EQ(kernel::nhtest::add_unicast(12, &m), 0);
		u.push_back(m);
	}
	auto refs = [&u] {
		std::vector<uint32_t> v;
		for (rnh *m : u)
			v.push_back(m->rnh_refcnt);
		return v;
	};
	rnh *c = nullptr;
	auto add = delay_comp_opts(u[0]->rnh_index, {u[1]->rnh_index, u[2]->rnh_index});
	ASSERT_EQ(delay_comp_request(1, 0, &add, &c), 0);
	bind(c, h);
	chg(h);
	auto other = delay_comp_opts(u[0]->rnh_index, {u[3]->rnh_index});
	ASSERT_EQ(delay_comp_request(2, c->rnh_index, &other, &c), 0);
	EXPECT_EQ(refs(), (std::vector<uint32_t>{2, 2, 2, 2}));
	EXPECT_EQ(outstanding(), 0u) << "filed as next-hop releases, not as one list";
	drain(a);
	EXPECT_EQ(refs(), (std::vector<uint32_t>{2, 2, 2, 2})) << "released before b passed";
	drain(b);
	EXPECT_EQ(refs(), (std::vector<uint32_t>{2, 1, 1, 2}));
	c->rnh_ifstate = nullptr;
	ASSERT_EQ(delay_comp_request(3, c->rnh_index, nullptr, nullptr), 0);
	EXPECT_EQ(refs(), (std::vector<uint32_t>{1, 1, 1, 1}));
	for (rnh *m : u)
		EXPECT_EQ(rnh_dc_delete_processing(12, m), 0);
}

// The model: each holder has the set of clients it is still pending for;
// a release waits on its holder and completes once that set is empty.
TEST_P(DelayUnrefModel, ReferencesDropOnlyAfterEveryClientPassed)
{
	std::mt19937 rng(GetParam());
	constexpr int NCL = 3, NH = 4, NS = 5;
	std::vector<client *> cls;
	for (int c = 0; c < NCL; c++)
		cls.push_back(open(uint32_t(c % 3), ALL_TYPES));
	struct holder_m {
		obj *o;
		rts_ifstate *rec;	// stays known after the delete
		rnh nh;
		std::set<int> pending;	// client positions
		std::vector<int> waiting;	// sub next hops released through it
	};
	std::vector<holder_m> hs(NH);
	for (auto &h : hs) {
		h.o = make(T_TABLE);
		h.rec = &h.o->ifs;
		h.nh = {};
		bind(&h.nh, h.o);
	}
	for (client *c : cls)
		drain(c);
	rnh subs[NS] = {};
	uint32_t expect[NS];
	for (int s = 0; s < NS; s++)
		expect[s] = subs[s].rnh_refcnt = 1;	// a holder that never lets go
	auto settle = [&](holder_m &h) {
		if (!h.pending.empty())
			return;
		for (int s : h.waiting)
			expect[s]--;
		h.waiting.clear();
	};
	auto check = [&](int step) {
		uint32_t waiting = 0;
		for (auto &h : hs)
			waiting += uint32_t(h.waiting.size());
		ASSERT_EQ(outstanding(), waiting) << "step " << step;
		for (int s = 0; s < NS; s++)
			ASSERT_EQ(subs[s].rnh_refcnt, expect[s]) << "step " << step << " sub " << s;
	};
	int deleted = 0;
	for (int step = 0; step < 3000; step++) {
		int what = int(rng() % 10);
		holder_m &h = hs[rng() % NH];
		if (what < 3 && h.o != nullptr) {
			// The holder moves to another next hop: it took a
			// reference on the old one when it started to use it.
			int s = int(rng() % NS);
			subs[s].rnh_refcnt++;
			chg(h.o);
			for (int c = 0; c < NCL; c++)
				h.pending.insert(c);
			rnh_delay_holder_unref(&h.nh, &subs[s]);
			h.waiting.push_back(s);
			expect[s]++;
		} else if (what < 4 && h.o != nullptr) {
			chg(h.o);
			for (int c = 0; c < NCL; c++)
				h.pending.insert(c);
		} else if (what < 5 && h.o != nullptr && step > 2000) {
			bool at_once = del(h.o);
			ASSERT_FALSE(at_once);
			h.o = nullptr;
			for (int c = 0; c < NCL; c++)
				h.pending.insert(c);
			deleted++;
		} else {
			// One client reads one record.
			int c = int(rng() % NCL);
			rts_ifstate *r = rts_ifstate_get_next(cls[c]->c);
			if (r != nullptr) {
				holder_m *m = nullptr;
				for (auto &x : hs)
					if (x.rec == r)
						m = &x;
				ASSERT_NE(m, nullptr);
				rts_ifstate_dispose(r, cls[c]->c);
				m->pending.erase(c);
				settle(*m);
			}
		}
		ASSERT_NO_FATAL_FAILURE(check(step));
	}
	// Every client reads what is left; every delayed reference goes.
	for (int c = 0; c < NCL; c++)
		drain(cls[c]);
	for (auto &h : hs) {
		h.pending.clear();
		settle(h);
	}
	ASSERT_NO_FATAL_FAILURE(check(-1));
	for (int s = 0; s < NS; s++)
		EXPECT_EQ(subs[s].rnh_refcnt, 1u);
	EXPECT_EQ(int(freed.size()), deleted);
	std::set<int> once(freed.begin(), freed.end());
	EXPECT_EQ(once.size(), freed.size()) << "a record freed twice";
}

INSTANTIATE_TEST_SUITE_P(Seeds, DelayUnrefModel, ::testing::Values(1u, 7u, 42u, 2026u));

} // namespace ifstest
