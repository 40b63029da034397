#pragma once

#include "platform/base/Error.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// Which file a name stands for, and in what state. Two names are the same item when device
// and inode agree, however they are spelled (symbolic links, "/.", "//"); a file is unchanged
// when it is the same item with the same size and modification time (to the nanosecond).
// Taken before a file is read and compared right before it is removed, so that only the very
// file that was read goes away.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    quint64 linkCount = 0;
    bool directory = false;
    bool regularFile = false;
    bool valid = false;

    // The item at the path itself (a symbolic link is not followed); invalid when there is
    // none, with errno in `errnum`.
    static FileIdentity ofItemAtPath(const QString& path, int* errnum = nullptr);
    // What the path leads to, following symbolic links (for folders given by the user).
    static FileIdentity ofPathFollowingLinks(const QString& path, int* errnum = nullptr);
    static FileIdentity ofDescriptor(int fd, int* errnum = nullptr);
    // What keeping the item at `path` protects: the item itself (a link is not followed),
    // what it leads to when it is a link, and every folder above either. Removing any of them
    // would take the item with it, under whatever spelling it was named.
    static QList<FileIdentity> ofItemAndFoldersHolding(const QString& path);

    bool isValid() const { return valid; }
    bool isSameItem(const FileIdentity& other) const
    {
        return valid && other.valid && device == other.device && inode == other.inode;
    }
    bool isUnchanged(const FileIdentity& other) const
    {
        return isSameItem(other) && size == other.size && modifiedSeconds == other.modifiedSeconds
            && modifiedNanoseconds == other.modifiedNanoseconds;
    }
    bool operator==(const FileIdentity& other) const { return isUnchanged(other); }
};

// Whether two paths lead to the same item (links followed); false when either is missing.
bool ovIsSameItemAtPaths(const QString& path, const QString& otherPath);

// The Cocoa write error for a file that is kept because it is no longer the file that was read.
Error ovFileChangedError(const QString& path);
