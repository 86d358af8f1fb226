#pragma once
// Intrusive lists: the linkage lives in the element, so linking can never
// fail or allocate. An element names its link member in the list type:
//   tailq_head<thread, &thread::td_runq> q;

#include <cstddef>

namespace kernel {

template <class T>
struct tailq_entry {
	T *tqe_next;
	T **tqe_prev;	// address of the previous element's next pointer
};

template <class T, tailq_entry<T> T::*Link>
struct tailq_head {
	T *tqh_first;
	T **tqh_last;	// address of the last element's next pointer

	void init() { tqh_first = nullptr; tqh_last = &tqh_first; }
	bool empty() const { return tqh_first == nullptr; }
	T *first() const { return tqh_first; }
	static T *next(T *e) { return (e->*Link).tqe_next; }
	T *last() const
	{
		return tqh_first == nullptr ? nullptr : container(tqh_last);
	}
	static T *prev(const tailq_head *h, T *e)
	{
		// tqe_prev points at the previous element's next field (or at
		// the head); its own prev field follows it.
		if ((e->*Link).tqe_prev == &const_cast<tailq_head *>(h)->tqh_first)
			return nullptr;
		return container((e->*Link).tqe_prev);
	}
	void insert_head(T *e)
	{
		if (((e->*Link).tqe_next = tqh_first) != nullptr)
			(tqh_first->*Link).tqe_prev = &(e->*Link).tqe_next;
		else
			tqh_last = &(e->*Link).tqe_next;
		tqh_first = e;
		(e->*Link).tqe_prev = &tqh_first;
	}
	void insert_tail(T *e)
	{
		(e->*Link).tqe_next = nullptr;
		(e->*Link).tqe_prev = tqh_last;
		*tqh_last = e;
		tqh_last = &(e->*Link).tqe_next;
	}
	// Inserts e before listelm.
	static void insert_before(T *listelm, T *e)
	{
		(e->*Link).tqe_prev = (listelm->*Link).tqe_prev;
		(e->*Link).tqe_next = listelm;
		*(listelm->*Link).tqe_prev = e;
		(listelm->*Link).tqe_prev = &(e->*Link).tqe_next;
	}
	void insert_after(T *listelm, T *e)
	{
		if (((e->*Link).tqe_next = (listelm->*Link).tqe_next) != nullptr)
			((e->*Link).tqe_next->*Link).tqe_prev = &(e->*Link).tqe_next;
		else
			tqh_last = &(e->*Link).tqe_next;
		(listelm->*Link).tqe_next = e;
		(e->*Link).tqe_prev = &(listelm->*Link).tqe_next;
	}
	void remove(T *e)
	{
		if ((e->*Link).tqe_next != nullptr)
			((e->*Link).tqe_next->*Link).tqe_prev = (e->*Link).tqe_prev;
		else
			tqh_last = (e->*Link).tqe_prev;
		*(e->*Link).tqe_prev = (e->*Link).tqe_next;
	}
	// Moves every element of from to the end of this list.
	void concat(tailq_head &from)
	{
		if (from.empty())
			return;
		*tqh_last = from.tqh_first;
		(from.tqh_first->*Link).tqe_prev = tqh_last;
		tqh_last = from.tqh_last;
		from.init();
	}

private:
	// The element whose link's next field is at address p.
	static T *container(T **p)
	{
		auto off = reinterpret_cast<size_t>(&(static_cast<T *>(nullptr)->*Link));
		return reinterpret_cast<T *>(reinterpret_cast<char *>(p) - off);
	}
};

template <class T>
struct list_entry {
	T *le_next;
	T **le_prev;
};

template <class T, list_entry<T> T::*Link>
struct list_head {
	T *lh_first;

	void init() { lh_first = nullptr; }
	bool empty() const { return lh_first == nullptr; }
	T *first() const { return lh_first; }
	static T *next(T *e) { return (e->*Link).le_next; }
	void insert_head(T *e)
	{
		if (((e->*Link).le_next = lh_first) != nullptr)
			(lh_first->*Link).le_prev = &(e->*Link).le_next;
		lh_first = e;
		(e->*Link).le_prev = &lh_first;
	}
	static void insert_after(T *listelm, T *e)
	{
		if (((e->*Link).le_next = (listelm->*Link).le_next) != nullptr)
			((listelm->*Link).le_next->*Link).le_prev = &(e->*Link).le_next;
		(listelm->*Link).le_next = e;
		(e->*Link).le_prev = &(listelm->*Link).le_next;
	}
	static void remove(T *e)
	{
		if ((e->*Link).le_next != nullptr)
			((e->*Link).le_next->*Link).le_prev = (e->*Link).le_prev;
		*(e->*Link).le_prev = (e->*Link).le_next;
	}
};

template <class T>
struct slist_entry {
	T *sle_next;
};

} // namespace kernel

namespace kernel {

// Singly linked tail queue: one pointer per element, constant-time append.
template <class T>
struct stailq_entry {
	T *stqe_next;
};

template <class T, stailq_entry<T> T::*Link>
struct stailq_head {
	T *stqh_first;
	T **stqh_last;	// address of the last element's next pointer

	void init() { stqh_first = nullptr; stqh_last = &stqh_first; }
	bool empty() const { return stqh_first == nullptr; }
	T *first() const { return stqh_first; }
	static T *next(T *e) { return (e->*Link).stqe_next; }
	T *last() const
	{
		if (stqh_first == nullptr)
			return nullptr;
		auto off = reinterpret_cast<size_t>(&(static_cast<T *>(nullptr)->*Link));
		return reinterpret_cast<T *>(reinterpret_cast<char *>(stqh_last) - off);
	}
	void insert_head(T *e)
	{
		if (((e->*Link).stqe_next = stqh_first) == nullptr)
			stqh_last = &(e->*Link).stqe_next;
		stqh_first = e;
	}
	void insert_tail(T *e)
	{
		(e->*Link).stqe_next = nullptr;
		*stqh_last = e;
		stqh_last = &(e->*Link).stqe_next;
	}
	void insert_after(T *listelm, T *e)
	{
		if (((e->*Link).stqe_next = (listelm->*Link).stqe_next) == nullptr)
			stqh_last = &(e->*Link).stqe_next;
		(listelm->*Link).stqe_next = e;
	}
	void remove_head()
	{
		if ((stqh_first = (stqh_first->*Link).stqe_next) == nullptr)
			stqh_last = &stqh_first;
	}
	void remove(T *e)
	{
		if (stqh_first == e) {
			remove_head();
			return;
		}
		T *p = stqh_first;
		while ((p->*Link).stqe_next != e)
			p = (p->*Link).stqe_next;
		if (((p->*Link).stqe_next = (e->*Link).stqe_next) == nullptr)
			stqh_last = &(p->*Link).stqe_next;
	}
};

} // namespace kernel
