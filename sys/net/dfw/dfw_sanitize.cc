// The validator of compiled firewall programs. One forward walk over the
// text proves what the executor relies on: every instruction is reached
// by a known path with a known data offset, every key access fits the key
// block, every branch and node body lies ahead in the text, jump trees are
// entered only through their instructions, and every term is terminated
// exactly once. Byte-reversed images are turned to host order on the way.

#include "net/dfw/dfw.h"

#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_IPFW, "ipfw", "firewall filter programs");

dfw_err_stats dfw_stats;

void
dfw_layout_of(const dfw_program_header *h, dfw_layout *l)
{
	l->terms = sizeof(dfw_program_header);
	l->ri = l->terms + h->dph_term_size;
	l->counters = l->ri + h->dph_ri_size;
	l->policers = l->counters + h->dph_counter_size;
	l->entry = l->policers + h->dph_policer_size + h->dph_e_size + h->dph_f_size;
	l->text = l->entry + h->dph_entry_size + h->dph_g_size;
	l->end = l->text + h->dph_text_size + h->dph_trailer_size;
	l->nterms = h->dph_term_size / DFW_TERM_LEN;
	l->nri = h->dph_ri_size / DFW_RI_LEN;
	l->ncounters = h->dph_counter_size / DFW_COUNTER_LEN;
	l->npolicers = h->dph_policer_size / DFW_POLICER_LEN;
	l->nentries = h->dph_entry_size / 4;
	l->nwords = h->dph_text_size / 4;
}

namespace {

// Refusals count under their kind; an error with no counter of its own
// (an extra word of a 32-bit or 16-bit test already marked) counts none.
[[nodiscard]] inline int
refuse(uint32_t &counter)
{
	counter++;
	return EINVAL;
}

#define REFUSE(name) return refuse(dfw_stats.name)
#define CHECK(expr) \
	do { \
		if (int e_ = (expr); e_ != 0) \
			return e_; \
	} while (0)

constexpr uint16_t MARK_OFF = 0x3f;

struct walk {
	uint8_t *img;
	bool swap;
	uint32_t keylen;
	dfw_layout L;
	uint16_t *mark;
	uint16_t *depth;	// remembered nodes on the deepest path to a body

	uint8_t *wp(uint32_t i) { return img + L.text + 4 * i; }
	uint32_t word(uint32_t i) { return host32_get(wp(i)); }
	void set_word(uint32_t i, uint32_t v) { host32_put(wp(i), v); }
	void conv(uint32_t i)
	{
		if (swap)
			set_word(i, __builtin_bswap32(word(i)));
	}
	void conv32(uint8_t *p)
	{
		if (swap)
			host32_put(p, __builtin_bswap32(host32_get(p)));
	}

	// An instruction target: a branch, a skip, a base continuation.
	// Node bodies are never instruction targets, leaves included: a
	// leaf's body is a continuation word whose form 3 would run as a
	// jump tree.
	[[nodiscard]] int target(uint32_t t, uint16_t off)
	{
		if (t >= L.nwords)
			REFUSE(branch_too_far);
		uint16_t m = mark[t];
		if (m == DFW_MARK_NONE) {
			mark[t] = uint16_t(DFW_MARK_INS | off);
			return 0;
		}
		if ((m & DFW_MARK_KIND) == DFW_MARK_NODE)
			REFUSE(branch_into_vtree);
		if ((m & MARK_OFF) < off)
			mark[t] = uint16_t((m & ~MARK_OFF) | off);
		return 0;
	}

	[[nodiscard]] int node(uint32_t t, uint16_t nm, uint16_t dep)
	{
		if (t >= L.nwords)
			REFUSE(branch_too_far);
		uint16_t m = mark[t];
		// A termination word (a term end) is safe as a leaf's
		// continuation; an instruction target is never a node body.
		const bool leaf = ((nm >> 9) & 3) == DFW_NODE_LEAF;
		if (m != DFW_MARK_NONE && (m & DFW_MARK_KIND) != DFW_MARK_NODE &&
		    !((m & DFW_MARK_KIND) == DFW_MARK_TERM && leaf))
			REFUSE(branch_into_vtree);
		if ((m & DFW_MARK_KIND) == DFW_MARK_TERM)
			m = DFW_MARK_NONE;
		if (m < nm)
			mark[t] = nm;
		if (depth[t] < dep)
			depth[t] = dep;
		return 0;
	}

	[[nodiscard]] int check_terms();
	[[nodiscard]] int instruction(uint32_t &i, uint16_t entry_off, uint16_t m,
	    int &pending, uint32_t &area, uint32_t &avail);
	[[nodiscard]] int tree_node(uint32_t &i, uint16_t m, uint32_t avail);
	[[nodiscard]] int text();
};

int
walk::check_terms()
{
	for (uint32_t t = 0; t < L.nterms; t++) {
		uint8_t *tp = img + L.terms + t * DFW_TERM_LEN;
		for (uint32_t off = 8; off <= 44; off += 4)
			conv32(tp + off);
		uint32_t flags = host32_get(tp + DFW_T_FLAGS);
		if (tp[DFW_T_ACTION] > DFW_OTHER)
			REFUSE(bad_action);
		if ((flags & DFW_TF_COUNT) && host32_get(tp + DFW_T_COUNTER) >= L.ncounters)
			REFUSE(bad_counter);
		if ((flags & DFW_TF_POLICE) && host32_get(tp + DFW_T_POLICER) >= L.npolicers)
			REFUSE(bad_policer);
		uint32_t w = host32_get(tp + DFW_T_TERMOFF) / 4;
		if (w >= L.nwords)
			REFUSE(bad_directory_offset);
		uint32_t v = word(w);
		if (swap)
			v = __builtin_bswap32(v);
		if ((v & 0xf) != 4 && (v & 0xf) != 8)
			REFUSE(bad_termination);
		v = t * 1024 + 8;
		set_word(w, swap ? __builtin_bswap32(v) : v);
		if (mark[w] != DFW_MARK_NONE)
			REFUSE(multiple_reference);
		mark[w] = DFW_MARK_TERM;
	}
	// A continue action restarts the program at a text word: that word
	// is an entry point the walk must prove like the others.
	for (uint32_t t = 0; t < L.nterms; t++) {
		const uint8_t *tp = img + L.terms + t * DFW_TERM_LEN;
		if (tp[DFW_T_ACTION] == DFW_CONTINUE)
			CHECK(target(host32_get(tp + DFW_T_CONT), 0));
	}
	return 0;
}

// One instruction word entered with the given data offset. Advances i
// past its extra words; sets pending to the fall-through offset or -1.
int
walk::instruction(uint32_t &i, uint16_t entry_off, uint16_t m, int &pending, uint32_t &area,
    uint32_t &avail)
{
	const uint32_t w = word(i);
	if (i >= area)
		avail = 0;
	const uint32_t op = w & 7;
	pending = -1;
	switch (op) {
	case 0:
		if (w & 8) {
			if ((m & DFW_MARK_KIND) != DFW_MARK_TERM)
				REFUSE(noref_termination);
			return 0;
		}
		if ((w >> 10) != 0)
			return target(i + 1 + (w >> 10), uint16_t((w >> 4) & MARK_OFF));
		pending = int((w >> 4) & MARK_OFF);
		return 0;
	case 4: {
		if (!(w & 8)) {
			if (w & 0x30)
				REFUSE(noref_termination);
			set_word(i, DFW_NOMATCH_WORD);
			return 0;
		}
		const uint32_t d = (w >> 4) & MARK_OFF;
		if (d >= keylen)
			REFUSE(bad_data_offset);
		const uint32_t tavail = 8 * (keylen - d);
		const uint32_t first = i + 1 + (w >> 21);
		if (first >= L.nwords)
			REFUSE(branch_too_far);
		if (i + 1 < area) {
			if (first != area)
				REFUSE(vtree_interleaved);
			if (tavail < avail)
				avail = tavail;
		} else {
			area = first;
			avail = tavail;
		}
		CHECK(node(first, uint16_t(DFW_MARK_NODE | ((w >> 10) & 0x7ff)), 0));
		pending = int(d);
		return 0;
	}
	default:
		break;
	}
	// Tests: ops 3 and 6 carry one extra word, op 7 two.
	const uint32_t extra = (op == 3 || op == 6) ? 1 : op == 7 ? 2 : 0;
	for (uint32_t e = 1; e <= extra; e++) {
		if (i + e >= L.nwords)
			REFUSE(truncated);
		if (mark[i + e] != DFW_MARK_NONE) {
			if (op == 7)
				REFUSE(bad_branch);
			return EINVAL;
		}
		conv(i + e);
	}
	uint32_t off, dist;
	const uint32_t width = (op == 1 || op == 5) ? 1 : (op == 2 || op == 6) ? 2 : 4;
	if (op == 2 || op == 5) {
		off = entry_off;
		dist = (w >> 6) & 0x3ff;
	} else {
		off = (w >> 6) & MARK_OFF;
		dist = op == 1 ? (w >> 12) & 0xfff : w >> 12;
	}
	if (off + width > keylen)
		REFUSE(bad_data_offset);
	avail = 0;
	pending = int(off);
	i += extra;
	return target(i + 1 + dist, uint16_t(off));
}

// A jump-tree node body, entered without fall-through. Advances i to the
// node's last own word.
int
walk::tree_node(uint32_t &i, uint16_t m, uint32_t avail)
{
	const uint32_t kind = (m >> 9) & 3, bit = m & 0x1ff;
	const uint16_t dep = depth[i];
	uint32_t last = i;
	uint32_t cont = i;
	if (kind != DFW_NODE_LEAF) {
		if (bit >= avail)
			REFUSE(bad_vtree_bit);
		const uint16_t cdep = uint16_t(dep + (kind == DFW_NODE_REMEMBER));
		if (cdep > DFW_REMEMBER_MAX)
			REFUSE(bad_vtree_pointer);	// the executor's stack
		const uint32_t nchild = kind == DFW_NODE_TEST2 ? 4 : 2;
		for (uint32_t c = 0; c < nchild; c++) {
			const uint32_t j = i + c;
			if (j >= L.nwords)
				REFUSE(truncated);
			if (c > 0) {
				if (mark[j] != DFW_MARK_NONE)
					REFUSE(vtree_misalign);
				conv(j);
			}
			const uint32_t d = word(j);
			if ((d & 0x1ff) == DFW_NODE_END) {
				if (kind == DFW_NODE_TEST)
					REFUSE(bad_vtree_pointer);
				continue;
			}
			CHECK(node(j + 1 + (d >> 11), uint16_t(DFW_MARK_NODE | (d & 0x7ff)), cdep));
		}
		last = i + nchild - 1;
		if (kind != DFW_NODE_REMEMBER) {
			i = last;
			return 0;
		}
		// A remembered node goes on as a leaf after its children. Its
		// continuation word is its own: no instruction may reach it (a
		// termination word, a term end, may stand there).
		cont = last + 1;
		if (cont >= L.nwords)
			REFUSE(truncated);
		if (mark[cont] != DFW_MARK_NONE && (mark[cont] & DFW_MARK_KIND) != DFW_MARK_TERM)
			REFUSE(vtree_misalign);
		conv(cont);
	}
	if (bit > avail)
		REFUSE(bad_vtree_bit);
	const uint32_t c = word(cont);
	if (c & 3)
		REFUSE(vtree_bad_nexthop);
	switch ((c >> 2) & 3) {
	case 0:
		CHECK(target(cont + 1 + (c >> 10), uint16_t((c >> 4) & MARK_OFF)));
		break;
	case 1:
		if (c & 0x30)
			REFUSE(noref_termination);
		set_word(cont, DFW_NOMATCH_WORD);
		break;
	case 2:
		if (c != (c >> 10) * 1024 + 8 || (c >> 10) >= L.nterms)
			REFUSE(noref_termination);
		break;
	default:
		break;
	}
	const uint32_t np = (bit + 31) / 32;
	for (uint32_t k = 1; k <= np; k++) {
		const uint32_t j = cont + k;
		if (j >= L.nwords)
			REFUSE(truncated);
		if (mark[j] != DFW_MARK_NONE)
			REFUSE(vtree_misalign);
		conv(j);
	}
	last = cont + np;
	if (np % 2 == 0 && last + 1 < L.nwords && mark[last + 1] == DFW_MARK_NONE) {
		last++;
		conv(last);
	}
	i = last;
	return 0;
}

int
walk::text()
{
	int pending = -1;
	uint32_t area = 0, avail = 0;
	for (uint32_t i = 0; i < L.nwords; i++) {
		conv(i);
		const uint16_t m = mark[i];
		const uint16_t kind = m & DFW_MARK_KIND;
		if (pending >= 0) {
			if (kind == DFW_MARK_NODE)
				REFUSE(vtree_sequential);
			uint16_t off = uint16_t(pending);
			if (m != DFW_MARK_NONE && (m & MARK_OFF) > off)
				off = m & MARK_OFF;
			CHECK(instruction(i, off, m, pending, area, avail));
			continue;
		}
		if (m == DFW_MARK_NONE)
			REFUSE(ins_unreached);
		if (kind == DFW_MARK_TERM) {
			// Rewritten to a term end when the terms were checked.
			if (i >= area)
				avail = 0;
			continue;
		}
		if (kind == DFW_MARK_NODE) {
			CHECK(tree_node(i, m, avail));
			continue;
		}
		CHECK(instruction(i, m & MARK_OFF, m, pending, area, avail));
	}
	if (pending >= 0)
		REFUSE(truncated);
	return 0;
}

} // namespace

int
dfw_sanitize(uint32_t size, void *image, uint32_t keylen, uint16_t *marks)
{
	auto *h = static_cast<dfw_program_header *>(image);
	if (size < sizeof(dfw_program_header))
		REFUSE(bad_size);
	if ((h->dph_version & 0xf) != DFW_VERSION)
		REFUSE(bad_version);
	bool swap = false;
	if (h->dph_magic == DFW_MAGIC_SWAPPED) {
		swap = true;
		h->dph_magic = DFW_MAGIC;
		for (uint32_t *p = &h->dph_term_size; p <= &h->dph_trailer_size; p++)
			*p = __builtin_bswap32(*p);
	} else if (h->dph_magic != DFW_MAGIC) {
		REFUSE(bad_magic);
	}
	const uint64_t total = uint64_t(sizeof(dfw_program_header)) + h->dph_term_size +
	    h->dph_ri_size + h->dph_f_size + h->dph_counter_size + h->dph_policer_size +
	    h->dph_e_size + h->dph_entry_size + h->dph_g_size + h->dph_text_size +
	    h->dph_trailer_size;
	if (total != size)
		REFUSE(bad_size);
	if (h->dph_term_size % DFW_TERM_LEN || h->dph_ri_size % DFW_RI_LEN ||
	    h->dph_counter_size % DFW_COUNTER_LEN || h->dph_policer_size % DFW_POLICER_LEN ||
	    h->dph_entry_size % 4 || h->dph_text_size % 4)
		REFUSE(bad_segsize);
	if (h->dph_text_size == 0)
		REFUSE(no_text);
	if (h->dph_flavor == DFW_FLAVOR_RELAY)
		return 0;

	walk w{};
	w.img = static_cast<uint8_t *>(image);
	w.swap = swap;
	w.keylen = keylen;
	dfw_layout_of(h, &w.L);
	w.mark = marks;
	w.depth = marks + w.L.nwords;
	for (uint32_t i = 0; i < 2 * w.L.nwords; i++)
		marks[i] = 0;

	CHECK(w.check_terms());

	for (uint32_t c = 0; c < w.L.ncounters; c++) {
		uint8_t *cp = w.img + w.L.counters + c * DFW_COUNTER_LEN;
		host32_put(cp + DFW_C_PACKETS, 0);
		host32_put(cp + DFW_C_BYTES, 0);
		host32_put(cp + DFW_C_THIRD, 0);
	}
	if (h->dph_police_state != nullptr) {
		for (uint32_t p = 0; p < w.L.npolicers; p++) {
			uint8_t *pp = w.img + w.L.policers + p * DFW_POLICER_LEN;
			if (swap) {
				host64_put(pp + DFW_P_RATE, __builtin_bswap64(host64_get(pp + DFW_P_RATE)));
				host64_put(pp + DFW_P_BURST, __builtin_bswap64(host64_get(pp + DFW_P_BURST)));
			}
			host32_put(pp + DFW_P_WORD16, 0);
			h->dph_police_state[p] = dfw_police_state{};
		}
	}

	if (w.mark[0] == DFW_MARK_NONE)
		w.mark[0] = DFW_MARK_INS;
	if (w.L.nentries > 1) {
		for (uint32_t e = 0; e < w.L.nentries; e++) {
			uint8_t *ep = w.img + w.L.entry + 4 * e;
			w.conv32(ep);
			const uint32_t x = host32_get(ep);
			if (x >= w.L.nwords)
				REFUSE(branch_too_far);
			if (w.mark[x] == DFW_MARK_NONE)
				w.mark[x] = DFW_MARK_INS;
		}
	}
	return w.text();
}

uint32_t
dfw_key_length(const dfw_program_header *h)
{
	static const uint8_t ipv4[4] = {29, 31, 35, 39}, ipv6[4] = {48, 52, 52, 56};
	const uint32_t chip = h->dph_version >> 4;
	if (chip > 3)
		return 0;
	switch (h->dph_keykind) {
	case 2:
		return ipv4[chip];
	case 3:
		return ipv6[chip];
	case 4:
	case 6:
	case 7:
		return 40;
	case 5:
		if (chip == 3 &&
		    (vlx_product_type == 21 || vlx_product_type == 33 || vlx_product_type == 34))
			return 56;
		return 40;
	default:
		return 0;
	}
}

int
dfw_check_filter(uint32_t size, void *image)
{
	if (size < sizeof(dfw_program_header)) {
		dfw_stats.bad_size++;
		return EINVAL;
	}
	auto *h = static_cast<dfw_program_header *>(image);
	if (h->dph_keykind < 2 || h->dph_keykind > 7) {
		kern_log(3, "%s():%s:%d Unknown protocol %d \n", __func__, "dfw", __LINE__,
		    h->dph_keykind);
		return EINVAL;
	}
	if ((h->dph_version >> 4) > 3) {
		kern_log(3, "%s():%s.c:%d Unknown chip version \n", __func__, "dfw", __LINE__);
		return EINVAL;
	}
	// The text size is read in the image's byte order; the scratch is
	// sized for whichever order the validator finds.
	uint32_t ts = h->dph_text_size;
	if (h->dph_magic == DFW_MAGIC_SWAPPED)
		ts = __builtin_bswap32(ts);
	const uint32_t words = ts / 4;
	if (words > size / 4) {	// cannot fit: let the validator say so
		dfw_stats.bad_size++;
		goto refused;
	}
	{
		auto *marks = static_cast<uint16_t *>(
		    malloc(2 * sizeof(uint16_t) * (words ? words : 1), M_IPFW, M_NOWAIT));
		if (marks == nullptr)
			return ENOMEM;
		int error = dfw_sanitize(size, image, dfw_key_length(h), marks);
		free(marks, M_IPFW);
		if (error == 0)
			return 0;
	}
refused:
	kern_log(3, "%s():%s.c:%d dfw_sanitize() returned error \n", __func__, "dfw", __LINE__);
	dfw_log_err_stats();
	return EINVAL;
}

void
dfw_log_err_stats()
{
	static const char *const names[] = {
		"bad_version", "bad_magic", "bad_size", "bad_segsize", "no_text", "bad_action",
		"bad_counter", "bad_policer", "bad_directory_offset", "bad_termination",
		"multiple_reference", "ins_unreached", "vtree_sequential", "truncated",
		"bad_branch", "bad_data_offset", "branch_too_far", "branch_into_vtree",
		"noref_termination", "bad_vtree_bit", "bad_vtree_pointer", "vtree_exec",
		"vtree_misalign", "vtree_interleaved", "vtree_bad_nexthop",
		"vtree_section_loop",
	};
	static_assert(sizeof(names) / sizeof(names[0]) == sizeof(dfw_err_stats) / 4);
	const uint32_t *c = reinterpret_cast<const uint32_t *>(&dfw_stats);
	for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
		if (c[i] == 0)
			continue;
		// From branch_too_far on, the names carry a second blank.
		const bool wide = i >= 16;
		kern_log(3, "%d %s%s errors . \n", int(c[i]), names[i], wide ? "  " : " ");
	}
}

} // namespace kernel
