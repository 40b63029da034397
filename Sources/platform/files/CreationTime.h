#pragma once

#include <fcntl.h>
#include <sys/stat.h>

// A file's creation time as the platform reports it: the birth time where the file system
// records one, else the modification time. One rule for the file attributes and the log files.
// `st` must have been asked for STATX_BTIME and STATX_MTIME.
inline const struct statx_timestamp& ovCreationTimestamp(const struct statx& st)
{
    return (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
}
