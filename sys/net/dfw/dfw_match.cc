// The executor: runs one validated program over a key block. The validator
// has proved every offset and target, so there is no per-instruction bounds
// work beyond what keeps a wrong guess harmless: text fetches stay inside
// the text, key reads past the key block read zero, term and routing-
// instance indexes are checked before use.

#include "net/dfw/dfw.h"
#include "net/dfw/dfw_store.h"

#include "net/cos/cos_store.h"
#include "vlx/vlx_ratelimit.h"
#include "net/if_var.h"
#include "net/net_report.h"
#include "sys/endian.h"

namespace kernel {

namespace {

// Steps through a program's 32-bit words, testing key bytes until a term is reached, then carries
// out that term's effects and returns its action. Plain tests branch on one comparison and tree
// instructions look up a longest prefix; both can lead to the shared terminate step. The word
// index pc and key offset dp carry state from one instruction to the next. Within a pass pc only
// grows, so a pass ends; a continue action alone can move it back, and those are counted.
vlx_ratelimit_throttle_state dfw_alert_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;

struct run {
	const uint8_t *img;
	dfw_layout L;
	const uint8_t *key;
	uint32_t keylen;

	uint32_t word(uint32_t i) const { return host32_get(img + L.text + 4 * i); }
	uint32_t kb(uint32_t o) const { return o < keylen ? key[o] : 0; }
	uint32_t k16(uint32_t o) const { return kb(o) << 8 | kb(o + 1); }
	uint32_t k32(uint32_t o) const { return k16(o) << 16 | k16(o + 2); }
};

// Comparisons are unsigned. Kind 2 wants any bit of value set and kind 3 all of them, so with
// value 0 kind 2 fails and kind 3 holds.
inline bool
test(uint32_t kind, uint32_t operand, uint32_t value)
{
	switch (kind) {
	case 0:
		return operand == value;
	case 1:
		return operand > value;
	case 2:
		return (operand & value) != 0;
	default:
		return (operand & value) == value;
	}
}

// Kinds 0 and 1 ignore the mask's bits, while kinds 2 and 3 flip them, so a masked bit must be
// clear to count. With kind 3, mask 0x02 and value 0x12, operand 0x10 flips to 0x12 and passes.
inline bool
masked_test(uint32_t kind, uint32_t operand, uint32_t mask, uint32_t value)
{
	switch (kind) {
	case 0:
		return (operand & ~mask) == value;
	case 1:
		return (operand & ~mask) > value;
	case 2:
		return (value & (operand ^ mask)) != 0;
	default:
		return ((operand ^ mask) & value) == value;
	}
}

// Equal leading bits of the key (from the data offset) and a prefix.
uint32_t
equal_bits(const run &r, uint32_t dp, uint32_t prefix_at, uint32_t len)
{
	// Whole words are compared, so the result may exceed len: a matching 24-bit prefix can give
	// 32. Callers must test with >=, not equality.
	const uint32_t nw = (len + 31) / 32;
	for (uint32_t j = 0; j < nw; j++) {
		uint32_t x = r.k32(dp + 4 * j) ^ r.word(prefix_at + j);
		if (x == 0)
			continue;
		uint32_t bits = j * 32;
		for (int s = 24; s >= 0; s -= 8) {
			uint8_t b = uint8_t(x >> s);
			bits += index_bucket_prf_highbit[b];
			if (b != 0)
				break;
		}
		return bits;
	}
	return nw * 32;
}

// A device of the routing engine itself whose type is none of the
// forwarding-engine-backed ones.
bool
re_own_device(const ifd *d)
{
	if (d->ifd_fpc != 255)
		return false;
	switch (d->ifd_type) {
	case 29: case 30: case 37: case 67: case 68: case 79: case 80: case 97: case 104:
		return false;
	default:
		return true;
	}
}

} // namespace

int
dfw_match(uint16_t index, const void *program, uint32_t keylen, const uint8_t *key,
    uint32_t loglen, const uint8_t *logbuf, dfw_police_hook police, dfw_alert_hook alert,
    dfw_dialer_hook dialer, uint8_t *out_class, ifl *intf, dfw_ri_out *out_ri, int noif,
    int *out_sample)
{
	const auto *h = static_cast<const dfw_program_header *>(program);
	run r{};
	r.img = static_cast<const uint8_t *>(program);
	dfw_layout_of(h, &r.L);
	r.key = key;
	r.keylen = keylen;
	if (out_sample != nullptr)
		*out_sample = 0;

	// Ops 2 and 5 have no offset field and read at the dp an earlier instruction left.
	uint32_t pc = 0, dp = 0;
	int continues = 0;
	for (;;) {
		if (pc >= r.L.nwords)
			return DFW_DISCARD;
		uint32_t w = r.word(pc);
		uint32_t term;
		const uint32_t op = w & 7;
		switch (op) {
		case 0:
			if (w & 8) {
				// A term end holds the term number times 1024 plus 8: 5128 is term 5.
				term = w >> 10;
				goto terminate;
			}
			dp = (w >> 4) & 0x3f;
			pc += 1 + (w >> 10);
			continue;
		case 4:
			if (!(w & 8))
				return DFW_DISCARD;
			goto tree;
		case 1:
			dp = (w >> 6) & 0x3f;
			pc += 1;
			// Bit 0x20 is the test result that takes the branch; the distance counts from the word
			// after the instruction.
			if (test((w >> 3) & 3, r.kb(dp), w >> 24) == bool(w & 0x20))
				pc += (w >> 12) & 0xfff;
			continue;
		case 2:
			pc += 1;
			if (test((w >> 3) & 3, r.k16(dp), w >> 16) == bool(w & 0x20))
				pc += (w >> 6) & 0x3ff;
			continue;
		case 3:
			if (pc + 1 >= r.L.nwords)
				return DFW_DISCARD;
			dp = (w >> 6) & 0x3f;
			pc += 2;
			if (test((w >> 3) & 3, r.k32(dp), r.word(pc - 1)) == bool(w & 0x20))
				pc += w >> 12;
			continue;
		case 5:
			pc += 1;
			if (masked_test((w >> 3) & 3, r.kb(dp), (w >> 16) & 0xff, w >> 24) ==
			    bool(w & 0x20))
				pc += (w >> 6) & 0x3ff;
			continue;
		case 6: {
			if (pc + 1 >= r.L.nwords)
				return DFW_DISCARD;
			const uint32_t x = r.word(pc + 1);
			dp = (w >> 6) & 0x3f;
			pc += 2;
			if (masked_test((w >> 3) & 3, r.k16(dp), x & 0xffff, x >> 16) ==
			    bool(w & 0x20))
				pc += w >> 12;
			continue;
		}
		default: {
			if (pc + 2 >= r.L.nwords)
				return DFW_DISCARD;
			const uint32_t value = r.word(pc + 1), mask = r.word(pc + 2);
			dp = (w >> 6) & 0x3f;
			pc += 3;
			if (masked_test((w >> 3) & 3, r.k32(dp), mask, value) == bool(w & 0x20))
				pc += w >> 12;
			continue;
		}
		}

	tree: {
		// Walk the radix tree over the key bits from the tree's data
		// offset, remembering nodes for longest-prefix backtracking.
		struct {
			uint32_t pos;	// node body
			uint16_t len;
		} stack[DFW_REMEMBER_MAX];
		uint8_t depth = 0;
		const uint32_t tree_pc = pc;
		dp = (w >> 4) & 0x3f;
		// The instruction itself holds the root descriptor: bit number in bits 0-8, kind in bits
		// 9-10, distance above them.
		uint32_t q = pc, desc = w >> 10;
		uint32_t cached = ~0u, kw = 0;
		bool leaf = false;
		uint32_t lpos = 0, llen = 0;
		for (;;) {
			const uint32_t bit = desc & 0x1ff, kind = (desc >> 9) & 3;
			if (bit == DFW_NODE_END)
				break;
			const uint32_t p = q + 1 + (desc >> 11);
			if (kind == DFW_NODE_LEAF) {
				leaf = true;
				lpos = p;
				llen = bit;
				break;
			}
			// The bit number doubles as the length of the prefix stored here, tried later if
			// nothing longer matches.
			if (kind == DFW_NODE_REMEMBER && depth < DFW_REMEMBER_MAX)
				stack[depth++] = {p, uint16_t(bit)};
			auto keybit = [&](uint32_t b) {
				if (b / 32 != cached) {
					cached = b / 32;
					kw = r.k32(dp + 4 * cached);
				}
				return (kw & (0x80000000u >> (b % 32))) ? 1u : 0u;
			};
			uint32_t next = p + keybit(bit);
			// Two key bits pick one of four child words: a 1 followed by a 0 selects word 2.
			if (kind == DFW_NODE_TEST2)
				next = p + 2 * keybit(bit) + keybit(bit + 1);
			if (next >= r.L.nwords)
				return DFW_DISCARD;
			q = next;
			desc = r.word(q);
		}
		uint32_t cont = ~0u;
		uint32_t eq = 0;
		if (!leaf && depth > 0) {
			depth--;
			// A remembered node keeps its continuation and prefix after its two child words; a
			// leaf's start at the body itself.
			lpos = stack[depth].pos + 2;
			llen = stack[depth].len;
			leaf = true;
		}
		if (leaf) {
			if (lpos + (llen + 31) / 32 >= r.L.nwords)
				return DFW_DISCARD;
			// The walk tested only selected bits, so the whole prefix is compared before it counts
			// as a match.
			eq = equal_bits(r, dp, lpos + 1, llen);
			if (eq >= llen)
				cont = lpos;
			while (cont == ~0u && depth > 0) {
				depth--;
				// Remembered prefixes are taken as leading parts of the compared one, so no new
				// comparison is needed. If 18 bits agree with a 24-bit prefix, a remembered length
				// of 20 fails and 16 matches.
				if (stack[depth].len <= eq)
					cont = stack[depth].pos + 2;
			}
		}
		if (cont == ~0u || cont >= r.L.nwords) {
			// A miss resumes after the tree instruction, with dp still at the tree's offset.
			pc = tree_pc + 1;
			continue;
		}
		const uint32_t c = r.word(cont);
		if (c & 3)
			return DFW_DISCARD;
		switch ((c >> 2) & 3) {
		case 0:
			dp = (c >> 4) & 0x3f;
			pc = cont + 1 + (c >> 10);
			continue;
		case 1:
			return DFW_DISCARD;
		case 3:
			pc = tree_pc + 1;
			continue;
		default:
			term = c >> 10;
			goto terminate;
		}
	}

	terminate: {
		if (term >= r.L.nterms)
			return DFW_DISCARD;
		const uint8_t *tp = r.img + r.L.terms + term * DFW_TERM_LEN;
		const uint8_t action = tp[DFW_T_ACTION];
		const uint32_t flags = host32_get(tp + DFW_T_FLAGS);
		ifd *dev = intf != nullptr ? intf->ifl_ifd : nullptr;
		// Policing comes first: a packet dropped here returns without this term's counting,
		// sampling, logging or class.
		if ((flags & DFW_TF_POLICE) && police != nullptr &&
		    h->dph_police_state != nullptr) {
			const uint32_t pi = host32_get(tp + DFW_T_POLICER);
			if (pi < r.L.npolicers) {
				const uint8_t *pol = r.img + r.L.policers + pi * DFW_POLICER_LEN;
				uint64_t bw = 0;
				if (dev != nullptr && dev->ifd_media_rec != nullptr)
					bw = host64_get(dev->ifd_media_rec);
				if (intf != nullptr && (pol[DFW_P_FLAGS] & DFW_PF_IFL_SHAPING)) {
					uint64_t s = rts_cos_get_shaping_rate_for_ifl(intf->ifl_index);
					if (s != 0)
						bw = s;
				}
				if (police(pol, &h->dph_police_state[pi], logbuf, uint32_t(bw),
				        uint32_t(bw >> 32)) &&
				    pol[DFW_P_ACTION] == 0 && !(pol[DFW_P_FLAGS] & DFW_PF_NEVER_DISCARD))
					return DFW_DISCARD;
			}
		}
		// Filtering on output is treated as having no interface, which always takes the accounting
		// branch below.
		ifl *acct_if = noif ? nullptr : intf;
		ifd *acct_dev = noif ? nullptr : dev;
		if (!pfe_hw_has_firewall() || acct_if == nullptr || (flags & DFW_TF_RE_ACCOUNT) ||
		    (acct_dev != nullptr && re_own_device(acct_dev)) || action == DFW_DISCARD) {
			if (flags & DFW_TF_COUNT) {
				const uint32_t ci = host32_get(tp + DFW_T_COUNTER);
				if (ci < r.L.ncounters) {
					auto *cp = const_cast<uint8_t *>(r.img) + r.L.counters +
					    ci * DFW_COUNTER_LEN;
					// The length comes from bytes 4-5 of the record; with a shorter record the
					// packet still counts, with 0 bytes.
					uint32_t len = loglen >= 6 ? be16_get(logbuf + 4) : 0;
					host32_put(cp + DFW_C_PACKETS, host32_get(cp + DFW_C_PACKETS) + 1);
					host32_put(cp + DFW_C_BYTES, host32_get(cp + DFW_C_BYTES) + len);
				}
			}
			// The dialer wants the unit the filter runs for even on
			// output, where no receiving interface is given: it is the
			// unit whose traffic asks for a call.
			if ((flags & DFW_TF_RE_ACCOUNT) && dialer != nullptr)
				dialer(intf);
			if (out_sample != nullptr)
				*out_sample = (flags & DFW_TF_SAMPLE) != 0;
			if (flags & DFW_TF_LOG)
				dfw_log(index, program, loglen, logbuf, tp);
			if ((flags & DFW_TF_ALERT) && alert != nullptr &&
			    vlx_ratelimit_throttle_allows(&dfw_alert_throttle))
				alert(logbuf, action);
		}
		// After a continue, a later term overwrites this, so the last one to get here decides.
		if (out_class != nullptr)
			*out_class = tp[DFW_T_CLASS];
		if (action == DFW_CONTINUE) {
			if (++continues > DFW_CONTINUE_MAX) {
				dfw_stats.vtree_section_loop++;
				return DFW_ACCEPT;
			}
			// The validator proved this word as an entry with data offset 0, so dp must be reset
			// with it.
			pc = host32_get(tp + DFW_T_CONT);
			dp = 0;
			continue;
		}
		if (action == DFW_ROUTE && out_ri != nullptr) {
			const uint32_t ri = host32_get(tp + DFW_T_RI);
			if (ri < r.L.nri) {
				const uint8_t *rp = r.img + r.L.ri + ri * DFW_RI_LEN;
				// The name stays inside the image, so it lives no longer than the program; an
				// overlong length is reported as 0.
				out_ri->len = rp[DFW_RI_NAMELEN] <= DFW_RI_NAMEMAX ? rp[DFW_RI_NAMELEN] : 0;
				out_ri->name = reinterpret_cast<const char *>(rp + DFW_RI_NAME);
			} else {
				out_ri->len = 0;
				out_ri->name = nullptr;
			}
		}
		return action;
	}
	}
}

} // namespace kernel
