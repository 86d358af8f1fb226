// The IRB module's debugging controls under debug.irb: dumps of a unit,
// of the tracked next hops and MAC nodes, the hard-down toggle and a
// manual binding of a unit to a VPLS table.

#include "netvpls/if_irb_var.h"

#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Text controls for inspecting and steering the IRB state by hand. The unit and next hop dumps
// take two steps: a write stores an index in a static variable, and the next read uses that index,
// resets it to 0 and prints. The write-only controls parse their input, find the unit through
// irb_unit_by_index and act at once. Output goes line by line through emit, and the first error
// ends a dump.
constexpr size_t IRB_SYSCTL_TEXT = 32;

// The indexes the dump controls remember between a write and a read.
uint32_t irb_dump_ifl_index;
uint32_t irb_dump_nhid_index;

#define MACC "%02x:%02x:%02x:%02x:%02x:%02x"
#define MACA(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

// A decimal number filling [p, end): false for anything else or for a
// value past 32 bits.
bool
parse_u32(const char *p, const char *end, uint32_t *out)
{
	// An empty range is refused, so a missing number on either side of a dash is an error, not 0.
	if (p == end)
		return false;
	uint64_t v = 0;
	for (; p != end; p++) {
		if (*p < '0' || *p > '9')
			return false;
		v = v * 10 + uint64_t(*p - '0');
		// Checked after each digit, so v never exceeds 32 bits before the next multiplication and
		// the 64-bit sum cannot wrap. 4294967295 passes, 4294967296 does not.
		if (v > 0xffffffffu)
			return false;
	}
	*out = uint32_t(v);
	return true;
}

// The written text, NUL-terminated and without a trailing newline: 0,
// EINVAL when it does not fit, or the copy's error.
int
read_text(sysctl_req *req, char *text, size_t room)
{
	// Equality is refused too, since one byte is needed for the terminator: a 32-byte buffer takes
	// at most 31 bytes.
	if (req->newlen >= room)
		return EINVAL;
	size_t n = req->newlen;
	int error = SYSCTL_IN(req, text, n);
	if (error != 0)
		return error;
	text[n] = '\0';
	// Strips newlines and NULs in any mix from the end, so "70\n" is parsed as "70". Input of
	// nothing else becomes an empty string.
	while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\0'))
		text[--n] = '\0';
	return 0;
}

int
read_index(sysctl_req *req, uint32_t *out)
{
	char text[IRB_SYSCTL_TEXT];
	int error = read_text(req, text, sizeof(text));
	if (error != 0)
		return error;
	return parse_u32(text, text + strlen(text), out) ? 0 : EINVAL;
}

// The kernel's own conversions (%b, %D) are used, hence no format check.
int
emit(sysctl_req *req, const char *fmt, ...)
{
	char line[160];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	if (n < 0)
		return EINVAL;
	// vsnprintf returns the length the whole text would have had. A longer line is cut to the 159
	// characters the buffer holds, and the terminator is not sent.
	size_t len = size_t(n) < sizeof(line) ? size_t(n) : sizeof(line) - 1;
	return SYSCTL_OUT(req, line, len);
}

// Prints for example "12[M][L]RTB 5 MAC 00:11:22:33:44:55 l2 70". The marks tell which queues hold
// the node; without its mark, a table, MAC or unit value may be left from an earlier queueing or
// still be zero.
int
emit_node(sysctl_req *req, const irb_nhid_node *n, const char *sep)
{
	int error = emit(req, "%d%s%s%s", int(n->in_nhid), n->in_onmacq ? "[M]" : "",
	    n->in_onl2q ? "[L]" : "", sep);
	if (error == 0)
		error = emit(req, "RTB %d MAC " MACC " l2 %d\n", int(n->in_rtb_index),
		    MACA(n->in_mac), int(n->in_l2_iflidx));
	return error;
}

int
dump_unit(sysctl_req *req, ifl *l)
{
	const irb_unit *u = irb_unit_get(l);
	if (u == nullptr)
		return EINVAL;
	int error = emit(req, "%s L2 RTB_index %d\n", u->iu_name, int(u->iu_rtb_index));
	// The table is looked up from the unit, and its own index back to the IRB unit is printed as
	// well, so a one-sided binding shows.
	const vrtb *t = u->iu_rtb_index != IRB_RTB_NONE ? vrtb_find(u->iu_rtb_index) : nullptr;
	if (error == 0 && t != nullptr) {
		error = emit(req, "Linked to VPLS RTB %s\n", t->vrtb_rtb.rtb_name);
		if (error == 0)
			error = emit(req, "VPLS RTB linked backed to ifl index %d\n",
			    int(t->vrtb_irb_iflidx));
	}
	if (error == 0)
		error = emit(req, "MTU %d\n", int(l->ifl_mtu));
	int pos = 1;
	for (const i802_entry *e = u->iu_filter.root; error == 0 && e != nullptr; e = e->next)
		// Any user reads these: the hardware index and whether a change is
		// in flight, never the kernel's addresses.
		error = emit(req, "%d. %6D/%d  hwindex=%d ifstate=%s flags=%b\n", pos++, e->addr,
		    ":", int(e->len), int(e->hwindex), e->pending != nullptr ? "pending" : "none",
		    int(e->flags),
		    "\020\1I802FF_BCAST\2I802FF_MCAST\3I802FF_SA\6I802FF_DEVICE\7I802FF_FLAGS"
		    "\10I802FF_USER");
	return error;
}

// The unit of an ifl index when it is an IRB unit the module keeps.
ifl *
irb_unit_by_index(uint32_t iflidx)
{
	ifl *l = irb_ifl_by_index(iflidx);
	return irb_unit_get(l) != nullptr ? l : nullptr;
}

} // namespace

// Without a fresh write the stored index is 0, which names no unit, so a second read in a row
// returns EINVAL.
int
sysctl_irb_dump_ifl(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (req->newptr != nullptr)
		return read_index(req, &irb_dump_ifl_index);
	uint32_t index = irb_dump_ifl_index;
	irb_dump_ifl_index = 0;
	ifl *l = irb_unit_by_index(index);
	if (l == nullptr)
		return EINVAL;
	return dump_unit(req, l);
}

int
sysctl_irb_toggle_ifl_harddown(sysctl_oid *, void *, int, sysctl_req *req)
{
	// A read succeeds without output and changes nothing.
	if (req->newptr == nullptr)
		return 0;
	int index = 0;
	int error = sysctl_handle_int(nullptr, &index, 0, req);
	if (error != 0)
		return error;
	ifl *l = irb_unit_by_index(uint32_t(index));
	if (l == nullptr)
		return EINVAL;
	// The flag is flipped before the state change is handled, so the handler sees the new state.
	l->ifl_flags ^= IRB_IFL_HARDDOWN;
	irb_ifl_handle_state_change(l, 1);
	return 0;
}

// Takes "ifl-table" in decimal: "70-5" binds unit 70 to table 5, and "70-0" removes its binding.
int
sysctl_irb_set_vpls_table_index(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (req->newptr == nullptr)
		return 0;
	char text[IRB_SYSCTL_TEXT];
	int error = read_text(req, text, sizeof(text));
	if (error != 0)
		return error;
	const char *dash = strchr(text, '-');
	uint32_t iflidx = 0, table = 0;
	// The text splits at the first dash and both parts must be all digits, so "70-5-6" fails.
	// Table indexes are 16 bits wide, hence the upper limit.
	if (dash == nullptr || !parse_u32(text, dash, &iflidx) ||
	    !parse_u32(dash + 1, text + strlen(text), &table) || table > 0xffff)
		return EINVAL;
	ifl *l = irb_unit_by_index(iflidx);
	if (l == nullptr)
		return EINVAL;
	// The table must exist before the present binding is touched.
	if (table != 0 && vrtb_find(uint16_t(table)) == nullptr)
		return EINVAL;
	const irb_unit *u = irb_unit_get(l);
	uint16_t wanted = table == 0 ? IRB_RTB_NONE : uint16_t(table);
	// Also the answer to "70-0" for a unit that has no table.
	if (u->iu_rtb_index == wanted)
		return EEXIST;
	// An existing binding is undone first, so a unit goes from one table to another by way of
	// none.
	if (u->iu_rtb_index != IRB_RTB_NONE) {
		error = irb_set_new_rtid(l, IRB_RTB_NONE);
		if (error != 0)
			return error;
	}
	return table == 0 ? 0 : irb_set_new_rtid(l, wanted);
}

int
sysctl_irb_dump_nhid(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (req->newptr != nullptr)
		return read_index(req, &irb_dump_nhid_index);
	uint32_t index = irb_dump_nhid_index;
	irb_dump_nhid_index = 0;
	int error = 0;
	// Index 1 selects the whole next hop table, 0 prints nothing, and any other value is taken as
	// the ifl index of a layer-2 unit.
	if (index == 1) {
		error = emit(req, "Nexthop ID Table\n");
		uint32_t at = 0;
		// The null start asks for the first entry; after that, after points at at, which holds the
		// id of the entry just printed.
		const uint32_t *after = nullptr;
		for (void *v; error == 0 && irb_nhid_table != nullptr &&
		    (v = itable32_getnext(irb_nhid_table, after, &at, ITABLE_WALK_ALL)) != nullptr;
		    after = &at)
			error = emit_node(req, static_cast<const irb_nhid_node *>(v), "");
		return error;
	}
	if (index < 2)
		return 0;
	vpls_iff_aux *aux = vpls_iff_aux_get(index);
	// Covers a unit without VPLS data, a head that was never set up and an empty queue; all print
	// nothing.
	if (aux == nullptr || aux->viff_irb_nhids.next == &aux->viff_irb_nhids ||
	    aux->viff_irb_nhids.next == nullptr)
		return 0;
	error = emit(req, "Nexthop ID list for L2 IFL %d\n", int(index));
	const vpls_clist *head = &aux->viff_irb_nhids;
	for (const vpls_clist *c = head->next; error == 0 && c != head; c = c->next)
		error = emit_node(req, reinterpret_cast<const irb_nhid_node *>(
		    reinterpret_cast<const uint8_t *>(c) - offsetof(irb_nhid_node, in_l2_link)), "");
	if (error == 0)
		error = emit(req, "\n\nHEAD is L2 IFL %d!!\n\n", int(index));
	return error;
}

// Lists every MAC node with the next hops queued on it, and takes no index.
int
sysctl_irb_dump_mac_nhid(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (irb_mac_root.key_bytes == 0)
		return 0;
	int error = 0;
	uint8_t key[IRB_MAC_KEYLEN] = {};
	for (patnode *p = patricia_getnext(&irb_mac_root, IRB_MAC_KEYLEN, key, true);
	    error == 0 && p != nullptr; p = patricia_find_next(&irb_mac_root, p)) {
		const auto *m = reinterpret_cast<const irb_mac_node *>(p);
		error = emit(req, "Nexthop ID list for RTB %d, MAC " MACC "\n",
		    int(m->im_key[0] << 8 | m->im_key[1]), MACA(m->im_key + 2));
		for (const irb_nhid_node *n = m->im_first; error == 0 && n != nullptr;
		    n = n->in_mac_next)
			error = emit_node(req, n, " ");
	}
	return error;
}

// The parent node has to be declared before the controls that name _debug_irb.
SYSCTL_NODE(_debug, OID_AUTO, irb, CTLFLAG_RW, nullptr, "irb");
SYSCTL_PROC(_debug_irb, OID_AUTO, dump, CTLTYPE_STRING | CTLFLAG_RW, nullptr, 0,
    sysctl_irb_dump_ifl, "A", "Dump IRB IFL info, input is IFL index");
SYSCTL_PROC(_debug_irb, OID_AUTO, toggle_harddown, CTLTYPE_INT | CTLFLAG_WR, nullptr, 0,
    sysctl_irb_toggle_ifl_harddown, "I", "Toggle IRB IFL HARDDOWN, input is IFL index");
SYSCTL_PROC(_debug_irb, OID_AUTO, set_vpls_rtid, CTLTYPE_STRING | CTLFLAG_WR, nullptr, 0,
    sysctl_irb_set_vpls_table_index, "A", "Map IRB IFL to VPLS route table index");
SYSCTL_PROC(_debug_irb, OID_AUTO, dump_nhid, CTLTYPE_STRING | CTLFLAG_RW, nullptr, 0,
    sysctl_irb_dump_nhid, "A",
    "Dump IRB nhid info, input is IFL index, if 0 dump the whole nhid list");
SYSCTL_PROC(_debug_irb, OID_AUTO, dump_mac_nhid, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0,
    sysctl_irb_dump_mac_nhid, "A", "Dump IRB MAC info, input is IFL index");
// The switch tested before the module's debug messages; nonzero turns them on.
SYSCTL_INT(_debug_irb, OID_AUTO, irb_kernel_debug, CTLFLAG_RW, &irb_kernel_debug, 0, "");

} // namespace kernel
