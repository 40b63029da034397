#pragma once

#include <QString>

#include <functional>

// Test seam of the platform layer's file operations. Tests run as root, where permissions
// never make a write fail, so a folder can be told to behave as read-only, full, on another
// file system, or refusing the Trash. Only the platform's file operations (FileManager's
// move/copy/remove/trash and ImageDestination) consult it; with no fault set it costs one
// atomic load.
namespace FileFaultInjection {

enum class Fault {
    None,
    ReadOnly,     // creating, renaming into or out of, and removing entries fail with EACCES
    Full,         // entries can be made, but writing data fails with ENOSPC
    CrossDevice,  // renames into or out of the folder fail with EXDEV (forces the copy path)
    TrashRefuses, // moving an entry of the folder to the Trash fails
};

void setFault(const QString& folderPath, Fault fault);
void clearFault(const QString& folderPath);
void clearAll();

// The fault of a folder, and of the folder that holds an item.
Fault faultForFolder(const QString& folderPath);
Fault faultForItem(const QString& itemPath);

// errno that making, renaming or removing an entry of `itemPath`'s folder must fail with, or 0.
int entryChangeErrno(const QString& itemPath);
// errno that writing data into a file in `itemPath`'s folder must fail with, or 0.
int dataWriteErrno(const QString& itemPath);
// errno that a rename of `from` to `to` must fail with, or 0 (read-only or cross-device folders).
int renameErrno(const QString& from, const QString& to);

// Called with the destination path just before a finished temporary file is linked into place,
// so a test can make the name appear in between (the race the no-replace link guards against).
void setBeforePlaceHook(std::function<void(const QString& destinationPath)> hook);
void runBeforePlaceHook(const QString& destinationPath);

// Sets a fault for the lifetime of the object.
class ScopedFault {
public:
    ScopedFault(const QString& folderPath, Fault fault);
    ~ScopedFault();
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;

private:
    QString m_folder;
};

} // namespace FileFaultInjection
