#pragma once
// The byte stream of vm.zone_stats: a stream header, then per zone a type
// header followed by one per-CPU record for each CPU slot.

#include "sys/types.h"

namespace kernel {

constexpr uint32_t UMA_STREAM_VERSION = 1;
constexpr int UTH_MAX_NAME = 32;
constexpr uint32_t UTH_ZONE_SECONDARY = 0x00000001;

struct uma_stream_header {
	uint32_t ush_version;
	uint32_t ush_maxcpus;	// CPU slots per zone
	uint32_t ush_count;	// zone records
	uint32_t _ush_pad;
};
static_assert(sizeof(uma_stream_header) == 16);

struct uma_type_header {
	char uth_name[UTH_MAX_NAME];
	uint32_t uth_align;
	uint32_t uth_size;
	uint32_t uth_rsize;
	uint32_t uth_maxpages;
	uint32_t uth_limit;
	uint32_t uth_pages;
	uint32_t uth_keg_free;
	uint32_t uth_zone_free;	// items in full buckets
	uint32_t uth_bucketsize;
	uint32_t uth_zone_flags;
	uint64_t uth_allocs;
	uint64_t uth_frees;
	uint64_t uth_fails;
	uint64_t _uth_reserved1[3];
} __attribute__((packed, aligned(4)));
static_assert(sizeof(uma_type_header) == 120);
static_assert(offsetof(uma_type_header, uth_align) == 32);
static_assert(offsetof(uma_type_header, uth_zone_flags) == 68);
static_assert(offsetof(uma_type_header, uth_allocs) == 72);
static_assert(offsetof(uma_type_header, uth_fails) == 88);

struct uma_percpu_stat {
	uint64_t ups_allocs;
	uint64_t ups_frees;
	uint64_t ups_cache_free;
	uint64_t _ups_reserved[5];
};
static_assert(sizeof(uma_percpu_stat) == 64);

// Prints every zone's counts (the debugger's "show uma").
void db_show_uma();

} // namespace kernel
