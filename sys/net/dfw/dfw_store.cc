// The filter store and its requests.

#include "net/dfw/dfw_store.h"

#include "net/net_report.h"

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/patricia.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

// Keeps installed packet filters in one index table and serves the requests that install, replace,
// list, delete, read and reset them. A program is first given its policer array by
// dfw_image_prepare, then dfw_request puts it in the table, carries counters over from the program
// it replaces, and tells the hooks. Statistics, log and reset requests find their filter through
// the same table, then answer from the image and the log ring or pass the question to dfw_pfe.
// Long copies and resets sleep part-way, so entries can change under them: dfw_generation_number
// exposes this to a copy, and busy_clearing keeps a second reset out.
ift dfw_tables;
// Goes up by one on an install or replacement. An entry replaced in place keeps its address, so
// this number is what tells a sleeper that the contents changed.
uint32_t dfw_generation_number;
uint8_t yield_count;
// True only while dfwstats_reset sleeps between batches of filters.
bool busy_clearing;
const dfw_report_hooks *dfw_reports;
const dfw_pfe_ops *dfw_pfe;
uint8_t pfe_peer_has_hw_firewall;
bool (*pfestat_chassis_is_lcc)();
bool (*dfw_stat_origin_get)(dfw_stat_origin *out);

namespace {

constexpr int DFW_SLEEP_PRI = 348;
// Refused as an install index, as is 0, which the walks use for "no more filters".
constexpr uint16_t DFW_INDEX_MAX = 65535;

inline dfw_t *
lookup(uint32_t index)
{
	return static_cast<dfw_t *>(ift_lookup(&dfw_tables, index));
}

// Releases the policer state array before the header that points to it. Null is accepted.
void
free_image(dfw_program_header *h)
{
	if (h == nullptr)
		return;
	if (h->dph_police_state != nullptr)
		free(h->dph_police_state, M_IPFW);
	free(h, M_IPFW);
}

// Does not check i: callers stay below the layout's ncounters.
const uint8_t *
counter_at(const dfw_program_header *h, const dfw_layout &L, uint32_t i)
{
	return reinterpret_cast<const uint8_t *>(h) + L.counters + i * DFW_COUNTER_LEN;
}

const uint8_t *
policer_at(const dfw_program_header *h, const dfw_layout &L, uint32_t i)
{
	return reinterpret_cast<const uint8_t *>(h) + L.policers + i * DFW_POLICER_LEN;
}

// Clamps a length byte taken from an image so that a copy stays within its name field: 200 with a
// max of 128 gives 128.
uint8_t
name_len(uint8_t n, uint32_t max)
{
	return n <= max ? n : uint8_t(max);
}

} // namespace

void
dfw_store_init()
{
	// Lookups and walks all go through dfw_tables, so this has to run before the first request.
	ift_init(&dfw_tables, 0, 0);
}

uint32_t
dfw_image_size(const dfw_program_header *h)
{
	dfw_layout L;
	dfw_layout_of(h, &L);
	return L.end;
}

void
dfw_image_copy_out(void *dst, const dfw_program_header *h, uint32_t offset, uint32_t n)
{
	// Copies everything first, then blanks the pointer bytes in the copy, leaving the installed
	// image untouched.
	memcpy(dst, reinterpret_cast<const uint8_t *>(h) + offset, n);
	constexpr uint32_t at = offsetof(dfw_program_header, dph_police_state);
	constexpr uint32_t len = sizeof(h->dph_police_state);
	// The part of the word inside [offset, offset + n).
	const uint32_t lo = offset > at ? offset : at;
	// A reader may fetch the image in pieces that cut the word. With the word at bytes 40 to 43
	// and a copy of 10 bytes from offset 42, lo is 42 and hi is 44, so the first two bytes of dst
	// are cleared.
	const uint32_t hi = offset + n < at + len ? offset + n : at + len;
	// A piece that misses the word gives lo >= hi; without this test the unsigned hi - lo would
	// wrap.
	if (lo < hi)
		memset(static_cast<uint8_t *>(dst) + (lo - offset), 0, hi - lo);
}

int
dfw_image_prepare(uint32_t size, void *image)
{
	auto *h = static_cast<dfw_program_header *>(image);
	// Has to come before any header field is read or written.
	if (size < sizeof(dfw_program_header))
		return EINVAL;
	// Cleared before anything can fail, so that an error path does not hand the image's own
	// pointer value to free.
	h->dph_police_state = nullptr;
	uint32_t ps = h->dph_policer_size;
	// dfw_check_filter has not run yet, so an image in the other byte order needs its policer size
	// swapped here. Only the local copy is swapped.
	if (h->dph_magic == DFW_MAGIC_SWAPPED)
		ps = __builtin_bswap32(ps);
	const uint32_t n = ps / DFW_POLICER_LEN;
	// The size field is still unchecked, so the count is held to what an image of this many bytes
	// could contain. This also bounds the allocation; a larger count gets no array.
	if (n != 0 && n <= size / DFW_POLICER_LEN) {
		h->dph_police_state = static_cast<dfw_police_state *>(
		    malloc(n * sizeof(dfw_police_state), M_IPFW, M_NOWAIT | M_ZERO));
		if (h->dph_police_state == nullptr)
			return ENOMEM;
	}
	int error = dfw_check_filter(size, image);
	// The image stays with the caller on failure, so the array goes and the pointer is cleared to
	// prevent a second free.
	if (error != 0 && h->dph_police_state != nullptr) {
		free(h->dph_police_state, M_IPFW);
		h->dph_police_state = nullptr;
	}
	return error;
}

void
dfw_free(dfw_t *e)
{
	if (e == nullptr)
		return;
	free_image(e->dfw_dph);
	free(e, M_IPFW);
}

// Op 1 attaches, 2 changes and any other value detaches. The general report goes out before the
// ifstate hook, and both read the entry, so a delete must call this while the entry is still
// whole.
void
dfw_update(int op, int af, uint16_t index, uint32_t size, dfw_t *e)
{
	if (dfw_reports == nullptr)
		return;
	if (dfw_reports->report != nullptr)
		dfw_reports->report(op, af, index, size, e->dfw_dph);
	void (*fn)(dfw_t *) = op == 1 ? dfw_reports->ifstate_attach :
	    op == 2 ? dfw_reports->ifstate_change : dfw_reports->ifstate_detach;
	if (fn != nullptr)
		fn(e);
}

// Ops 1 and 2 install, 3 deletes, 4 gets and 5 gets the next filter after index. On success an
// installed image belongs to the store, or has been freed if it was already there; on any error it
// is still the caller's. An out_image result is the store's own image, not a copy.
int
dfw_request(int op, int af, uint16_t index, dfw_program_header *image, uint16_t *out_index,
    uint32_t *out_len, dfw_program_header **out_image)
{
	if (af == 0 || af > 58)
		af = 2;
	dfw_t *e = nullptr;
	switch (op) {
	case 5: {
		const uint32_t next = ift_getnext_index(&dfw_tables, index);
		e = next != 0 ? lookup(next) : nullptr;
		if (e == nullptr)
			return ENOENT;
		break;
	}
	case 3:
		e = lookup(index);
		if (e == nullptr)
			return ENOENT;
		// The hooks need the entry and its image, so they run before the removal and the free.
		dfw_update(3, e->dfw_af, index, dfw_image_size(e->dfw_dph), e);
		ift_remove(&dfw_tables, index);
		dfw_free(e);
		e = nullptr;
		break;
	case 1:
	case 2: {
		if (index == 0 || index == DFW_INDEX_MAX || image == nullptr)
			return EINVAL;
		// Whether this adds or replaces is the store's to say, not the op's.
		e = lookup(index);
		int upd = 1;
		const uint32_t nsize = dfw_image_size(image);
		if (e == nullptr) {
			e = static_cast<dfw_t *>(malloc(sizeof(dfw_t), M_IPFW, M_NOWAIT | M_ZERO));
			if (e == nullptr)
				return ENOMEM;
		} else if (dfw_image_size(e->dfw_dph) == nsize &&
		    bcmp(e->dfw_dph->dph_id, image->dph_id, sizeof(image->dph_id)) == 0) {
			// The same size and dph_id count as the same program: the installed image stays with
			// its counters, the new one is freed, and no hook runs. The caller sees length 0 and a
			// null image, and must not use its own pointer again.
			free_image(image);
			if (out_index)
				*out_index = index;
			if (out_len)
				*out_len = 0;
			if (out_image)
				*out_image = nullptr;
			return 0;
		} else {
			// Must precede the free below, since the counts are read from the old image. It can
			// sleep, and an error may mean that the entry is gone, so e is not touched on that
			// path.
			if (int error = dfw_local_counter_copy(e, image); error != 0) {
				kern_log(3, "dfw_local_counter_copy returned error %d", error);
				return error;
			}
			free_image(e->dfw_dph);
			e->dfw_dph = nullptr;
			// The entry itself is reused, so its table slot and dfw_ifstate survive the
			// replacement.
			upd = 2;
		}
		e->dfw_gen = ++dfw_generation_number;
		e->dfw_af = uint8_t(af);
		e->dfw_dph = image;
		e->dfw_index = index;
		if (upd == 1) {
			// Only a new entry is inserted; a replaced one is already in the table under this
			// index.
			if (int error = ift_insert(&dfw_tables, e, index); error != 0) {
				free(e, M_IPFW);	// the image stays the caller's
				return error;
			}
		}
		dfw_update(upd, af, index, nsize, e);
		break;
	}
	case 4:
		e = lookup(index);
		if (e == nullptr)
			return ENOENT;
		break;
	default:
		return EOPNOTSUPP;
	}
	if (out_index)
		*out_index = e != nullptr ? e->dfw_index : index;
	if (out_len)
		*out_len = e != nullptr ? dfw_image_size(e->dfw_dph) : 0;
	if (out_image)
		*out_image = e != nullptr ? e->dfw_dph : nullptr;
	return 0;
}

// Walks the table in index order and returns the first filter whose name has exactly this length
// and these bytes. *out_index is 0 when nothing matches.
dfw_t *
dfw_get_by_name(const char *name, int len, uint16_t *out_index)
{
	*out_index = 0;
	if (len <= 0)
		return nullptr;
	for (uint32_t i = ift_getnext_index(&dfw_tables, 0); i != 0;
	     i = ift_getnext_index(&dfw_tables, i)) {
		dfw_t *e = lookup(i);
		if (e == nullptr)
			continue;
		const dfw_program_header *h = e->dfw_dph;
		if (h->dph_namelen == len && len <= int(sizeof(h->dph_name)) &&
		    bcmp(h->dph_name, name, size_t(len)) == 0) {
			*out_index = uint16_t(i);
			return e;
		}
	}
	return nullptr;
}

void
dfw_get_filter_name(uint16_t index, char *buf, size_t size)
{
	const dfw_t *e = lookup(index);
	if (e == nullptr) {
		strlcpy(buf, "Unknown", size);
		return;
	}
	// The stored name is bounded by its length byte, not by a terminator. A 12-byte name in an
	// 8-byte buffer gives 7 bytes and the NUL, so size must be at least 1.
	size_t n = name_len(e->dfw_dph->dph_namelen, sizeof(e->dfw_dph->dph_name));
	if (n >= size)
		n = size - 1;
	bcopy(e->dfw_dph->dph_name, buf, n);
	buf[n] = '\0';
}

bool
dfw_sleep_due(const timeval &last, const timeval &now)
{
	timeval d = now;
	timevalsub(&d, &last);
	// timevalsub borrows across the second: from 10.999 s to 11.003 s is 4000 us, not due, while
	// 11.005 s gives 6000 us and is due. A clock set back gives negative seconds, also not due.
	return d.tv_sec > 0 || (d.tv_sec == 0 && d.tv_usec > 5000);
}

// Returns 0 if no sleep was due, or if e is still installed and unchanged after one. On any other
// result the caller must stop using e and its image.
int
dfw_check_sleep(timeval *last, dfw_t *e, uint16_t index, uint32_t gen)
{
	timeval now;
	getmicrouptime(&now);
	if (!dfw_sleep_due(*last, now))
		return 0;
	int chan;
	// Nobody else knows this local channel, so the timeout is the normal way out. The floor of one
	// tick matters when hz is below 100: a timeout of 0 would mean no timeout at all.
	int error = tsleep(&chan, DFW_SLEEP_PRI, "dfw-kernel counter copy",
	    hz / 100 > 0 ? hz / 100 : 1);
	if (error == EINTR || error == ERESTART) {
		kern_log(3, "%s Intr while sleep. All cntrs may not be copied", __func__);
		return error;
	}
	if (error != 0 && error != EWOULDBLOCK)
		return error;
	// The pointer comparison comes first so that dfw_gen is not read from an entry that was freed
	// during the sleep. The generation then catches a replacement in place.
	if (lookup(index) != e || e->dfw_gen != gen) {
		kern_log(3, "%s:Filter num=%d af = %d deleted/changed\n", __func__, index,
		    lookup(index) != nullptr ? lookup(index)->dfw_af : 0);
		return EINVAL;
	}
	// Restarts the 5 ms from the wake-up, so time spent asleep does not count as work.
	getmicrouptime(last);
	return 0;
}

namespace {

// A node of the carry-over tree: keyed by the name length byte and the
// name, pointing at the old image's counter.
struct dfw_cnode {
	// Has to stay first: tree nodes are cast straight back to dfw_cnode.
	patnode node;
	// The tree is told only a key's length, not its address, so the key's place right behind the
	// node matters.
	uint8_t key[132];
	uint8_t *counter;
};
static_assert(sizeof(dfw_cnode) == 148);

// Frees the nodes alone. Their counter pointers lead into the old image and are not followed, so
// this works even after that image has gone.
void
free_tree(patroot *root)
{
	while (root->root != nullptr) {
		auto *n = reinterpret_cast<dfw_cnode *>(root->root);
		(void)patricia_delete(root, &n->node);
		free(n, M_IPFW);
	}
}

} // namespace

// Builds a tree of the old image's counters by name, then looks up each counter of the new image
// in it. Counters without an old namesake keep what the new image holds, and policer state is not
// carried over. Having nothing to copy is success.
int
dfw_local_counter_copy(dfw_t *old_entry, dfw_program_header *nimage)
{
	dfw_program_header *oimage = old_entry != nullptr ? old_entry->dfw_dph : nullptr;
	if (oimage == nullptr || nimage == nullptr) {
		kern_log(3, "%s: Either odph is null or ndph ", __func__);
		return 0;
	}
	dfw_layout OL, NL;
	dfw_layout_of(oimage, &OL);
	dfw_layout_of(nimage, &NL);
	if (OL.ncounters == 0 || NL.ncounters == 0)
		return 0;
	// Index and generation are saved now, because the entry may change or vanish while this
	// sleeps.
	const uint16_t index = old_entry->dfw_index;
	const uint32_t gen = old_entry->dfw_gen;
	timeval last;
	getmicrouptime(&last);
	patroot root;
	(void)patricia_root_init(&root, false, 0, 0);
	int error = 0;
	for (uint32_t i = 0; i < OL.ncounters && error == 0; i++) {
		auto *c = const_cast<uint8_t *>(counter_at(oimage, OL, i));
		auto *n = static_cast<dfw_cnode *>(malloc(sizeof(dfw_cnode), M_IPFW, M_NOWAIT | M_ZERO));
		if (n == nullptr) {
			error = ENOMEM;
			break;
		}
		const uint8_t len = name_len(c[DFW_C_NAMELEN], DFW_C_NAMEMAX);
		// With the length in front, "ab" becomes 2,a,b and "abc" becomes 3,a,b,c, so no key is the
		// beginning of a different one.
		n->key[0] = len;
		bcopy(c + DFW_C_NAME, n->key + 1, len);
		n->counter = c;
		patricia_node_init_length(&n->node, uint16_t(len + 1));
		// The first counter of a name wins, and the rejected node is not in the tree, so it has to
		// be freed here.
		if (!patricia_add(&root, &n->node))
			free(n, M_IPFW);	// a second counter of that name
		// On an error the old image may be gone; the loop conditions then stop both passes before
		// it is read again.
		error = dfw_check_sleep(&last, old_entry, index, gen);
	}
	for (uint32_t i = 0; i < NL.ncounters && error == 0; i++) {
		auto *c = const_cast<uint8_t *>(counter_at(nimage, NL, i));
		uint8_t key[132];
		const uint8_t len = name_len(c[DFW_C_NAMELEN], DFW_C_NAMEMAX);
		key[0] = len;
		bcopy(c + DFW_C_NAME, key + 1, len);
		if (patnode *p = patricia_get(&root, uint16_t(len + 1), key); p != nullptr) {
			const uint8_t *oc = reinterpret_cast<dfw_cnode *>(p)->counter;
			bcopy(oc + DFW_C_PACKETS, c + DFW_C_PACKETS, 8);
		}
		error = dfw_check_sleep(&last, old_entry, index, gen);
	}
	free_tree(&root);
	return error;
}

namespace {

// Appends a record, chaining a new cluster when the current one is full.
int
put_record(mbuf **tail, const void *rec, int len)
{
	mbuf *m = *tail;
	if (m_trailingspace(m) < len) {
		mbuf *n = m_getcl(M_DONTWAIT, MT_DATA, 0);
		if (n == nullptr)
			return ENOBUFS;
		m->next = n;
		*tail = m = n;
	}
	bcopy(rec, m->data + m->len, size_t(len));
	m->len += len;
	return 0;
}

bool
name_matches(const uint8_t *rec_name, uint8_t rec_len, const char *name, int namelen)
{
	// The entry's own name length decides how much of the name compares.
	(void)namelen;
	return bcmp(rec_name, name, rec_len) == 0;
}

} // namespace

// Success with a null *out means there was nothing to report. Otherwise the caller owns the chain.
int
dfw_counter_get(const dfw_program_header *h, int reserve, const char *name, int namelen,
    uint32_t start, int kind, mbuf **out)
{
	*out = nullptr;
	dfw_layout L;
	dfw_layout_of(h, &L);
	if (L.ncounters == 0 && L.npolicers == 0)
		return 0;
	mbuf *top = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	if (top == nullptr)
		return ENOBUFS;
	// Leaves reserve bytes in front of the first record for the caller to fill; nothing is written
	// there.
	top->len = reserve;
	mbuf *tail = top;
	int records = 0, error = 0;
	if (kind == 0 || kind == 1) {
		const uint32_t n = kind == 0 ? L.ncounters : L.npolicers;
		for (uint32_t i = start; i < n && error == 0; i++) {
			const uint8_t *r = kind == 0 ? counter_at(h, L, i) : policer_at(h, L, i);
			const uint8_t len = kind == 0 ? name_len(r[DFW_C_NAMELEN], DFW_C_NAMEMAX) :
			    name_len(r[DFW_P_NAMELEN], DFW_P_NAMEMAX);
			const uint8_t *nm = r + (kind == 0 ? DFW_C_NAME : DFW_P_NAME);
			if (namelen > 0 && !name_matches(nm, len, name, namelen))
				continue;
			// Without a name a reply stops at 10 records, so a reader pages with start: 0 gives
			// records 0 to 9, then 10 gives the next ones. A query by name has no such limit.
			if (namelen <= 0 && records == 10)
				break;
			// Zeroed so that name bytes past len do not carry old stack contents out.
			dfw_counter_rec rec{};
			bcopy(nm, rec.name, len);
			rec.kind = uint16_t(kind);
			if (kind == 0) {
				rec.packets = host32_get(r + DFW_C_PACKETS);
				rec.bytes = host32_get(r + DFW_C_BYTES);
			} else if (h->dph_police_state != nullptr) {
				// Policer counts live in the state array, which runs parallel to the image's
				// policers. Bytes stay 0 for them.
				rec.packets = h->dph_police_state[i].ps_oop;
			}
			error = put_record(&tail, &rec, sizeof(rec));
			records++;
		}
	} else {
		kern_log(3, "%s: Unknown counter type. ", __func__);
	}
	if (error != 0 || records == 0) {
		m_freem(top);
		return error;
	}
	m_pkthdr(top).len = reserve + int(sizeof(dfw_counter_rec)) * records;
	*out = top;
	return 0;
}

int
dfw_log_get(int where, const timeval *with_time, uint16_t index, uint32_t ifindex,
    int reserve, int *out_count, mbuf **out, timeval *out_boot)
{
	*out_count = 0;
	*out = nullptr;
	if (where != 1)
		return ENOENT;
	const uint64_t boot_ms = uint64_t(boottime.tv_sec) * 1000 + uint64_t(boottime.tv_usec) / 1000;
	uint64_t since = 0;
	if (with_time != nullptr) {
		const uint64_t t = uint64_t(with_time->tv_sec) * 1000 +
		    uint64_t(with_time->tv_usec) / 1000;
		// Entries are stamped with uptime, so the wall-clock limit is converted: boot at 1000 s
		// and a limit of 1005.25 s give 5250 ms. A limit before boot becomes 0 instead of
		// wrapping.
		since = t > boot_ms ? t - boot_ms : 0;
	}
	mbuf *top = nullptr, *tail = nullptr;
	int count = 0;
	int at = dfw_log_last_entry;
	for (int k = 0; k < dfw_log_n_entries; k++, at = (at + 1) % DFW_LOG_ENTRIES) {
		const dfw_log_entry &e = dfw_log_entries[at];
		// Stops instead of skipping, which relies on the ring running from newest to oldest upward
		// from dfw_log_last_entry.
		if (host64_get(e.uptime_ms) < since)
			break;
		const uint16_t fi = be16_get(e.index_be);
		const uint32_t ifw = be32_get(e.record + 8);
		if ((index != 0 && fi != index) || (ifindex != 0 && ifw != ifindex))
			continue;
		// Allocated at the first match, so a log without matches costs no cluster and returns a
		// null chain with count 0.
		if (top == nullptr) {
			top = tail = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
			if (top == nullptr)
				return ENOBUFS;
			top->len = reserve;
		}
		// The ring entry keeps its big-endian fields and uptime; only this copy gets host order
		// and wall-clock milliseconds.
		dfw_log_entry r = e;
		bcopy(&fi, r.index_be, 2);
		host32_put(r.record + 8, ifw);
		host64_put(r.uptime_ms, host64_get(e.uptime_ms) + boot_ms);
		if (int error = put_record(&tail, &r, sizeof(r)); error != 0) {
			m_freem(top);
			return error;
		}
		count++;
	}
	if (top != nullptr)
		m_pkthdr(top).len = reserve + count * int(sizeof(dfw_log_entry));
	*out_count = count;
	*out = top;
	*out_boot = boottime;
	return 0;
}

// A reset that finds another one sleeping says so (EBUSY) instead of
// reporting a reset it did not do.
int
dfwstats_reset(int where, int af, int fnamelen, int cnamelen, const char *fname,
    const char *cname)
{
	(void)af;
	if (busy_clearing)
		return EBUSY;
	if (where == 2 && dfw_pfe == nullptr)
		return EOPNOTSUPP;
	// A line-card chassis asks its routing engines for their statistics
	// first.
	if (where == 2 && pfestat_chassis_is_lcc != nullptr && pfestat_chassis_is_lcc()) {
		if (dfw_pfe->re_fwstats_get == nullptr)
			return EOPNOTSUPP;
		if (int error = dfw_pfe->re_fwstats_get(0, 0); error != 0)
			return error;
	}
	// With no names given, the engines clear everything in two calls, and the images here are left
	// alone.
	if (where == 2 && fnamelen <= 0 && cnamelen <= 0) {
		const uint16_t low = uint16_t(ift_getnext_index(&dfw_tables, 0));
		int error = dfw_pfe->counter_reset_all(low);
		return error != 0 ? error : dfw_pfe->psa_reset_all(low);
	}
	// These decide the result at the end: a name that was asked for but matched nothing has to
	// give ENOENT.
	bool filter_hit = false, reset_any = false;
	int seen = 0;
	for (uint32_t i = ift_getnext_index(&dfw_tables, 0); i != 0;
	     i = ift_getnext_index(&dfw_tables, i)) {
		dfw_t *e = lookup(i);
		if (e == nullptr)
			continue;
		dfw_program_header *h = e->dfw_dph;
		if (fnamelen > 0 && (fnamelen > int(sizeof(h->dph_name)) ||
		    bcmp(h->dph_name, fname, size_t(fnamelen)) != 0))
			continue;
		filter_hit = true;
		// A filter name was given if this is reached, since the nameless case returned above.
		if (where == 2 && cnamelen <= 0) {
			int error = dfw_pfe->counter_reset(uint16_t(i), nullptr, 0);
			if (error == 0)
				error = dfw_pfe->psa_reset(uint16_t(i));
			if (error != 0)
				return error;
			reset_any = true;
		} else {
			dfw_layout L;
			dfw_layout_of(h, &L);
			bool counter_done = false, policer_done = false;
			for (uint32_t c = 0; c < L.ncounters && !counter_done; c++) {
				auto *r = const_cast<uint8_t *>(counter_at(h, L, c));
				if (cnamelen > 0 && (cnamelen > int(DFW_C_NAMEMAX) ||
				    bcmp(r + DFW_C_NAME, cname, size_t(cnamelen)) != 0))
					continue;
				if (where == 2) {
					// The image's counter list only shows that the name exists; the counts being
					// cleared are the engines'.
					int error = dfw_pfe->counter_reset(uint16_t(i), cname, cnamelen);
					if (error != 0)
						return error;
				} else {
					host32_put(r + DFW_C_PACKETS, 0);
					host32_put(r + DFW_C_BYTES, 0);
				}
				reset_any = true;
				// A named reset stops at the first match, an unnamed one goes through all.
				// Counters and policers have separate flags, so one name can clear one of each.
				counter_done = cnamelen > 0;
			}
			for (uint32_t p = 0; p < L.npolicers && !policer_done && where == 1; p++) {
				const uint8_t *r = policer_at(h, L, p);
				if (cnamelen > 0 && (cnamelen > int(DFW_P_NAMEMAX) ||
				    bcmp(r + DFW_P_NAME, cname, size_t(cnamelen)) != 0))
					continue;
				if (h->dph_police_state != nullptr)
					h->dph_police_state[p].ps_oop = 0;
				reset_any = true;
				policer_done = cnamelen > 0;
			}
		}
		// Pauses about 50 ms after every 256 matching filters. The walk resumes from the index and
		// holds no entry across the sleep, so filters deleted meanwhile do no harm. An interrupted
		// sleep ends the reset with the earlier filters already cleared.
		if (++seen % 256 == 0) {
			busy_clearing = true;
			int chan;
			int error = tsleep(&chan, DFW_SLEEP_PRI, "dfw clear", hz / 20 > 0 ? hz / 20 : 1);
			busy_clearing = false;
			if (error != 0 && error != EWOULDBLOCK)
				return error;
		}
	}
	if ((fnamelen > 0 && !filter_hit) || (cnamelen > 0 && !reset_any))
		return ENOENT;
	return 0;
}

int
dfwstats_request(int op, int where, int af, uint32_t start, int kind, const char *cname,
    int cnamelen, bool psa, uint16_t *io_index, uint8_t *io_namelen, char *io_name, mbuf **out,
    uint8_t *out_flavor)
{
	*out = nullptr;
	uint16_t index = *io_index;
	const int fnamelen = io_name != nullptr ? *io_namelen : 0;
	dfw_t *e = nullptr;
	switch (op) {
	case 4:
		// A nonzero index takes precedence over the name.
		if (index != 0)
			e = lookup(index);
		else if (fnamelen > 0)
			e = dfw_get_by_name(io_name, fnamelen, &index);
		break;
	case 5:
		// An unknown starting name gives EINVAL, which keeps it apart from the ENOENT that ends a
		// walk. Index 0 without a name starts at the first filter.
		if (index == 0 && fnamelen > 0 && dfw_get_by_name(io_name, fnamelen, &index) == nullptr)
			return EINVAL;
		index = uint16_t(ift_getnext_index(&dfw_tables, index));
		e = index != 0 ? lookup(index) : nullptr;
		break;
	default:
		return EOPNOTSUPP;
	}
	if (e == nullptr)
		return ENOENT;
	const dfw_program_header *h = e->dfw_dph;
	*io_index = e->dfw_index;
	// The name goes back without a terminator, and io_name needs room for a full dph_name. Index,
	// name and flavor are filled in before where is looked at, so they are set even if the query
	// then fails.
	if (io_name != nullptr) {
		const uint8_t n = name_len(h->dph_namelen, sizeof(h->dph_name));
		bcopy(h->dph_name, io_name, n);
		*io_namelen = n;
	}
	if (out_flavor != nullptr)
		*out_flavor = h->dph_flavor;
	if (where == 1)
		return dfw_counter_get(h, 0, cname, cnamelen, start, kind, out);
	if (where != 2 || dfw_pfe == nullptr)
		return EOPNOTSUPP;
	auto get = psa ? dfw_pfe->psa_counter_get : dfw_pfe->counter_get;
	if (get == nullptr)
		return EOPNOTSUPP;
	return get(af, e->dfw_index, cname, cnamelen, start, kind, out);
}

int
dfwlog_request(int op, int where, bool with_time, const timeval *since, int af,
    uint16_t *io_index, uint32_t ifindex, int *out_count, mbuf **out)
{
	*out_count = 0;
	*out = nullptr;
	if (op == 5) {
		// Past the last filter there is nothing to read: index 0 would
		// mean every filter and start a walker over again.
		const uint32_t next = ift_getnext_index(&dfw_tables, *io_index);
		if (next == 0)
			return ENOENT;
		*io_index = uint16_t(next);
	} else if (op != 4) {
		return EOPNOTSUPP;
	}
	const timeval *t = with_time ? since : nullptr;
	if (where == 1) {
		// dfw_log_get writes the boot time through its pointer unconditionally, so it needs a
		// place even though this request does not return it.
		timeval boot;
		return dfw_log_get(1, t, *io_index, ifindex, 0, out_count, out, &boot);
	}
	if (where != 2 || dfw_pfe == nullptr || dfw_pfe->log_get == nullptr)
		return EOPNOTSUPP;
	return dfw_pfe->log_get(af, *io_index, ifindex, t, out_count, out);
}

} // namespace kernel
