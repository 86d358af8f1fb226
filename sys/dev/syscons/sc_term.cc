// The terminal emulator registry: newest first.

#include "dev/syscons/sc_term.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Each entry's back link holds the address of the pointer leading to it, so removal treats the
// head like any other entry. Name lookups fall back on the compiled-in set only while the list is
// empty; number lookups use the list alone.
sc_term_sw *term_list;

bool
fits(const sc_term_sw *t, const char *name)
{
	return strcmp(name, "*") == 0 || strcmp(name, t->te_name) == 0;
}

} // namespace

int
sc_term_add(sc_term_sw *sw)
{
	sw->te_next = term_list;
	if (term_list != nullptr)
		term_list->te_prev = &sw->te_next;
	sw->te_prev = &term_list;
	term_list = sw;
	return 0;
}

int
sc_term_remove(sc_term_sw *sw)
{
	// A null back link marks an entry not on the list.
	if (sw->te_prev == nullptr)
		return 0;
	*sw->te_prev = sw->te_next;
	if (sw->te_next != nullptr)
		sw->te_next->te_prev = sw->te_prev;
	sw->te_next = nullptr;
	sw->te_prev = nullptr;
	return 0;
}

sc_term_sw *
sc_term_match(const char *name)
{
	if (term_list != nullptr) {
		for (sc_term_sw *t = term_list; t != nullptr; t = t->te_next)
			if (fits(t, name))
				return t;
		return nullptr;
	}
	sc_term_sw **t;
	SET_FOREACH(t, scterm_set)
		if (fits(*t, name))
			return *t;
	return nullptr;
}

sc_term_sw *
sc_term_match_by_number(int n)
{
	if (n <= 0)
		return nullptr;
	// For n = 2 the walk steps once and stops on the second entry.
	sc_term_sw *t = term_list;
	while (t != nullptr && --n > 0)
		t = t->te_next;
	return t;
}

} // namespace kernel
