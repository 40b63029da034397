/*
 * Reads PCI device attributes from sysfs-style folders below a root that tests may replace. The
 * root is a global guarded by a mutex, and an empty value means the system folder. matchingDevices
 * lists the device folders in name order. property maps three registry names to attribute files,
 * parses each as a number and returns it as four little-endian bytes.
 */
#include "platform/system/PciDevices.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <cerrno>
#include <mutex>

namespace {

std::mutex g_rootMutex;
QString g_root;

const QString& systemRoot()
{
    static const QString path = QStringLiteral("/sys/bus/pci/devices");
    return path;
}

// sysfs attribute files are small; anything bigger is not one of ours.
constexpr qint64 MaximumAttributeSize = 64;

std::optional<quint32> readHexAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 64 bytes are read, so an oversized file is never read whole; trimming drops the
    // trailing newline.
    const QByteArray text = file.read(MaximumAttributeSize).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    // Base 0 takes a "0x" prefix as hexadecimal, so "0x030000" parses as 0x30000.
    const qulonglong value = text.toULongLong(&ok, 0);
    // Anything above 32 bits is refused, since the result must fit four bytes.
    if (!ok || value > 0xFFFFFFFFull)
        return std::nullopt;
    return quint32(value);
}

} // namespace

QString PciDevices::root()
{
    std::lock_guard lock(g_rootMutex);
    return g_root.isEmpty() ? systemRoot() : g_root;
}

void PciDevices::setRoot(const QString& path)
{
    std::lock_guard lock(g_rootMutex);
    g_root = path;
}

std::optional<QStringList> PciDevices::matchingDevices(Error* error)
{
    const QString folder = root();
    QDir dir(folder);
    // A missing root and an unreadable one are both reported as ENOENT.
    if (!dir.exists() || !dir.isReadable()) {
        setError(error, Error::posix(ENOENT, folder));
        return std::nullopt;
    }
    // Device folders are links named by bus address ("0000:00:02.0"); name order is bus order.
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    QStringList entries;
    entries.reserve(names.size());
    for (const QString& name : names)
        entries << dir.filePath(name);
    return entries;
}

std::optional<QByteArray> PciDevices::property(const QString& entry, const QString& name)
{
    QString file;
    if (name == QLatin1String("class-code"))
        file = QStringLiteral("class");
    else if (name == QLatin1String("vendor-id"))
        file = QStringLiteral("vendor");
    else if (name == QLatin1String("device-id"))
        file = QStringLiteral("device");
    else
        return std::nullopt;
    const std::optional<quint32> value = readHexAttribute(entry + QLatin1Char('/') + file);
    if (!value)
        return std::nullopt;
    QByteArray data(4, '\0');
    // 0x030000 becomes the bytes 00 00 03 00.
    qToLittleEndian(*value, data.data());
    return data;
}
