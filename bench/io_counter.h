// SPDX-License-Identifier: Apache-2.0
/* The counters of the LD_PRELOAD interposer io_counter.c. The benchmark looks
 * the two functions up with dlsym, so it also runs without the interposer. */
#ifndef SNMPUSERS_BENCH_IO_COUNTER_H
#define SNMPUSERS_BENCH_IO_COUNTER_H

#ifdef __cplusplus
extern "C" {
#endif

#define SNMPUSERS_IO_RENAME_LOG 32
#define SNMPUSERS_IO_PATH_MAX 96

struct snmpusers_io_counts {
    unsigned long long file_bytes_written;   /* write/pwrite/writev on regular files on disk */
    unsigned long long file_write_calls;
    unsigned long long file_bytes_read;      /* read/pread on regular files on disk */
    unsigned long long file_read_calls;
    unsigned long long memory_bytes_written; /* writes into memfd files */
    unsigned long long fsync_calls;          /* fsync, fdatasync, syncfs */
    unsigned long long renames;              /* rename, renameat */
    /* The targets of the first renames, in order: which files were replaced. */
    unsigned renamed_count;
    char renamed[SNMPUSERS_IO_RENAME_LOG][SNMPUSERS_IO_PATH_MAX];
};

struct snmpusers_io_counts *snmpusers_io_counts_get(void);
void snmpusers_io_counting(int on);

#ifdef __cplusplus
}
#endif

#endif
