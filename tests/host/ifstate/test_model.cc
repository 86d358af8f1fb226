// Many clients reading and acknowledging at different speeds while owners
// add, change and delete tables and their entries at random. A model of
// what each client must see checks every delivery: its operation, that a
// table reaches the client before its entries, and at the end that every
// client's view equals the live objects it is interested in.

#include "ifstate_fixture.h"

#include <map>
#include <random>
#include <set>

namespace ifstest {

namespace {

enum pend { P_ADD, P_CHG, P_DEL };

struct model_case {
	uint32_t type;
	uint64_t interests;
	int suppress;
	int ack;
	uint8_t flags;
	int speed;	// records read per step; 0 never reads until the end
};

struct model {
	model_case s;
	std::map<int, pend> pending;
	std::set<int> known;
	int delivered = 0;
};

class IfstateModel : public IfstateTest, public ::testing::WithParamInterface<unsigned> {};

} // namespace

TEST_P(IfstateModel, EveryClientSeesWhatTheModelSays)
{
	std::mt19937 rng(GetParam());
	const model_case cases[] = {
	    {IFSTATE_CLIENT_PFE, ALL_TYPES, 0, 1, 0, 1},
	    {IFSTATE_CLIENT_PFE, ALL_TYPES, 1, 0, 0, 3},
	    {IFSTATE_CLIENT_USER_DAEMON, 1ull << T_ENTRY, 0, 0, 0, 2},
	    {IFSTATE_CLIENT_USER_DAEMON, ALL_TYPES, 0, 0, IFCL_FLAG_UNSEEN_DEL, 5},
	    {IFSTATE_CLIENT_RE, ALL_TYPES, 0, 1, 0, 1000},
	    {IFSTATE_CLIENT_PIC, 1ull << T_TABLE, 0, 0, 0, 1},
	    {IFSTATE_CLIENT_USER_DAEMON, ALL_TYPES, 1, 0, 0, 0},
	};
	std::vector<client *> cls;
	std::vector<model> models;
	for (auto &s : cases) {
		cls.push_back(open(s.type, s.interests, s.suppress, 0, s.ack));
		rts_ifstate_client_update_flags(cls.back()->c, s.flags, 0);
		models.push_back({s, {}, {}});
	}
	std::map<int, obj *> live;
	std::map<int, int> stamp;	// object id -> sequence number of its last change
	int clock = 0;
	auto interested = [](const model &m, const obj *o) {
		return (m.s.interests >> o->ifs.ifs_ident.type) & 1;
	};
	auto children = [&](obj *t) {
		int n = 0;
		for (auto &[id, o] : live)
			n += o->parent == t;
		return n;
	};

	auto on_add = [&](obj *o) {
		stamp[o->id] = ++clock;
		for (auto &m : models)
			if (interested(m, o))
				m.pending[o->id] = P_ADD;
	};
	auto on_chg = [&](obj *o) {
		stamp[o->id] = ++clock;
		for (auto &m : models)
			if (interested(m, o) && (!m.pending.count(o->id) || m.pending[o->id] != P_ADD))
				m.pending[o->id] = P_CHG;
	};
	auto on_del = [&](obj *o) {
		stamp[o->id] = ++clock;
		for (auto &m : models) {
			if (!interested(m, o))
				continue;
			auto it = m.pending.find(o->id);
			if (it != m.pending.end() && it->second == P_ADD) {
				if (m.s.flags & IFCL_FLAG_UNSEEN_DEL)
					it->second = P_DEL;
				else
					m.pending.erase(it);
			} else {
				m.pending[o->id] = P_DEL;
			}
		}
	};

	auto read = [&](size_t i, int budget) {
		model &m = models[i];
		rts_ifstate_client *c = cls[i]->c;
		for (int n = 0; n < budget; n++) {
			rts_ifstate *r = rts_ifstate_get_next(c);
			if (r == nullptr)
				break;
			obj *o = of(r);
			int ops = rts_ifstate_ops(r, c);
			pend got = (ops & IFSOPS_DEL) ? P_DEL : (ops & IFSOPS_ADD) ? P_ADD : P_CHG;
			auto it = m.pending.find(o->id);
			ASSERT_NE(it, m.pending.end()) << "client " << i << " got unexpected " << o->id;
			ASSERT_EQ(it->second, got) << "client " << i << " object " << o->id;
			if (got != P_DEL && o->parent != nullptr && ((m.s.interests >> T_TABLE) & 1)) {
				ASSERT_TRUE(m.known.count(o->parent->id))
				    << "client " << i << " got entry " << o->id << " before its table";
				auto pp = m.pending.find(o->parent->id);
				ASSERT_TRUE(pp == m.pending.end() || pp->second != P_ADD);
			}
			m.pending.erase(it);
			// Read at its place in the queue (not pulled forward as a
			// parent), nothing changed earlier may still be owed.
			if (r == c->cursor && !m.s.suppress)
				for (auto &[id, p] : m.pending)
					ASSERT_GT(stamp[id], stamp[o->id])
					    << "client " << i << " got " << o->id << " before " << id;
			if (got == P_ADD)
				m.known.insert(o->id);
			if (got == P_DEL)
				m.known.erase(o->id);
			m.delivered++;
			if (m.s.ack)
				rts_ifstate_clear_client_ack_mask(r, c);
			rts_ifstate_dispose(r, c);
		}
		if (m.s.ack && (rng() % 4) == 0)
			rts_ifstate_clear_client_ack(c, nullptr);
	};

	std::map<int, int> parent_of;	// entry id -> table id, kept after deletion
	for (int step = 0; step < 2500; step++) {
		int what = rng() % 10;
		std::vector<obj *> tables, entries;
		for (auto &[id, o] : live)
			(o->parent ? entries : tables).push_back(o);
		if (what < 2 || tables.empty()) {
			obj *t = make(T_TABLE);
			live[t->id] = t;
			on_add(t);
		} else if (what < 5) {
			obj *t = tables[rng() % tables.size()];
			obj *e = make(T_ENTRY, t);
			parent_of[e->id] = t->id;
			live[e->id] = e;
			on_add(e);
		} else if (what < 8) {
			auto it = live.begin();
			std::advance(it, rng() % live.size());
			obj *o = it->second;
			chg(o);
			on_chg(o);
		} else if (what == 8 && !entries.empty()) {
			obj *e = entries[rng() % entries.size()];
			live.erase(e->id);
			on_del(e);
			del(e);
		} else {
			obj *t = tables[rng() % tables.size()];
			if (children(t) == 0) {
				live.erase(t->id);
				on_del(t);
				del(t);
			}
		}
		for (size_t i = 0; i < cls.size(); i++) {
			read(i, models[i].s.speed);
			if (HasFatalFailure())
				return;
		}
	}

	// Everybody catches up: each view is the set of live objects of its
	// interests, and nothing else is pending.
	for (size_t i = 0; i < cls.size(); i++) {
		read(i, 1 << 30);
		if (HasFatalFailure())
			return;
		if (models[i].s.suppress) {
			// Deletes covered by a table's delete never arrive.
			for (auto p = models[i].pending.begin(); p != models[i].pending.end();) {
				auto po = parent_of.find(p->first);
				bool covered = p->second == P_DEL && po != parent_of.end() &&
				    !live.count(po->second);
				if (covered) {
					models[i].known.erase(p->first);
					p = models[i].pending.erase(p);
				} else {
					++p;
				}
			}
		}
		EXPECT_TRUE(models[i].pending.empty()) << "client " << i << " still owes "
		    << models[i].pending.size();
		std::set<int> want;
		for (auto &[id, o] : live)
			if (interested(models[i], o))
				want.insert(id);
		EXPECT_EQ(models[i].known, want) << "client " << i;
	}
	EXPECT_GT(models[0].delivered, 100);

	// Deleting everything releases everything once every client has read
	// and acknowledged.
	for (int pass = 0; pass < 2; pass++)
		for (auto it = live.begin(); it != live.end();) {
			obj *o = it->second;
			if ((o->parent != nullptr) == (pass == 0)) {
				del(o);
				it = live.erase(it);
			} else {
				++it;
			}
		}
	for (size_t i = 0; i < cls.size(); i++) {
		while (rts_ifstate *r = rts_ifstate_get_next(cls[i]->c))
			rts_ifstate_dispose(r, cls[i]->c);
		rts_ifstate_clear_client_ack(cls[i]->c, nullptr);
	}
	EXPECT_EQ(rts_ifstate_head, nullptr);
	EXPECT_EQ(live_objects, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, IfstateModel, ::testing::Values(1u, 7u, 2024u));

} // namespace ifstest
