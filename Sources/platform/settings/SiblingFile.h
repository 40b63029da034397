#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/types.h>

// A new file made in an open folder beside another one (a save's temporary file, a copy set
// aside), named "<name><infix><random part>" so that no one can make its name first. It is
// created exclusively and without following a link: whatever already has a name it tries,
// another user's file or a FIFO, is never opened, and another name is tried instead. Unless
// kept or renamed into place, it is removed when the object goes, and only while its name
// still holds the very file it made.
class SiblingFile {
public:
    SiblingFile(int folderFd, QByteArray name, QString infix);
    ~SiblingFile();
    SiblingFile(const SiblingFile&) = delete;
    SiblingFile& operator=(const SiblingFile&) = delete;

    // False with errno in `error` when it could not be made (EEXIST after MaximumTries names).
    bool create(mode_t mode, int* error);
    int fd() const { return m_fd; }
    // The name it got in the folder.
    const QByteArray& name() const { return m_name; }
    // Closes the file; false with errno in `error` when that fails (it is removed later).
    bool close(int* error);
    // Renames it over `target` in the same folder, once its name was seen to still hold it.
    bool renameOver(const QByteArray& target, int* error);
    // The file stays under its name.
    void keep();

    // A name of that form, for a file renamed aside (that name must be new, too). It fits
    // NameLimit bytes, whatever the length of `name`.
    static QByteArray unguessableName(const QByteArray& name, const QString& infix);
    static constexpr qsizetype NameLimit = 255;
    static constexpr int MaximumTries = 100;
    // Runs with each name just before it is tried (a test makes it first).
    static void setBeforeCreateHookForTesting(std::function<void(const QString& name)> hook);

private:
    bool stillOurs() const;
    void remove();

    int m_folderFd;
    QByteArray m_base;
    QString m_infix;
    QByteArray m_name;
    int m_fd = -1;
    bool m_made = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
