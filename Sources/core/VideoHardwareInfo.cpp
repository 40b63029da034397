/*
 * Enumerates PCI devices, keeps those whose class code marks a display controller, and reads the
 * vendor and device identifiers of one chosen controller from the device registry. Vendor names
 * come from a fixed switch. Model names come from a property-list resource in the main bundle,
 * loaded once per process behind a mutex. interrogateHardware must run first to fill the list that
 * selectDevice indexes; until selectDevice succeeds, vendorID and deviceID stay 0.
 */
#include "core/VideoHardwareInfo.h"

#include "platform/apps/Bundle.h"
#include "platform/base/Log.h"
#include "platform/system/PciDevices.h"
#include "platform/base/PropertyList.h"

#include <QFile>
#include <QVariantMap>
#include <QtEndian>
#include <mutex>

namespace {

constexpr quint32 PciBaseClassDisplay = 0x03;

// The first four bytes of registry data as a number, when there are four.
std::optional<quint32> registryNumber(const std::optional<QByteArray>& data)
{
    // Missing or shorter data counts as no number rather than being read past its end; longer data
    // uses only its first four bytes.
    if (!data || data->size() < 4)
        return std::nullopt;
    return qFromLittleEndian<quint32>(data->constData());
}

// The model table, shared by the process. It is loaded on first use and again at every use
// while the resource cannot be read; the lock lets both programs' threads use it.
std::mutex g_tableMutex;
std::optional<QVariantMap> g_table;

// Returns a copy so the caller uses the map outside the lock. Each failure returns an empty map
// without caching it, so the next call tries the file again.
QVariantMap deviceTranslationTable()
{
    std::lock_guard lock(g_tableMutex);
    if (g_table)
        return *g_table;
    const QString path = Bundle::mainBundle().pathForResource(QStringLiteral("VideoDeviceTranslation"),
                                                              QStringLiteral("plist"));
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QVariant table = PropertyList::fromData(file.readAll());
    if (table.typeId() != QMetaType::QVariantMap)
        return {};
    g_table = table.toMap();
    return *g_table;
}

} // namespace

void VideoHardwareInfo::interrogateHardware()
{
    const std::optional<QStringList> devices = PciDevices::matchingDevices();
    if (!devices) {
        OVLogError("No matching IOPCIDevice services!");
        return;
    }
    for (const QString& device : *devices) {
        const std::optional<quint32> classCode = registryNumber(PciDevices::property(device, QStringLiteral("class-code")));
        // Bits 16–23 of the class code are the base class. For example, 0x030000 gives 0x03 and is
        // kept, while 0x020000 is skipped.
        if (!classCode || ((*classCode >> 16) & 0xFF) != PciBaseClassDisplay)
            continue;
        // The check comes before the store, so the 16-entry array is never overrun; a seventeenth
        // controller ends the loop.
        if (m_serviceCount >= MaximumServiceCount) {
            OVLogDebug("More than %@ display controllers; the rest are left out", MaximumServiceCount);
            break;
        }
        m_serviceList[m_serviceCount++] = device;
    }
}

void VideoHardwareInfo::selectDevice(std::optional<qint64> indexOfSelectedItem)
{
    // nullopt means index 0. With no controllers recorded, even that fails the range check.
    const qint64 index = indexOfSelectedItem.value_or(0);
    if (index < 0 || index >= qint64(m_serviceCount)) {
        OVLogError("Bad service count index");
        return;
    }
    const QString& service = m_serviceList[size_t(index)];
    // Each identifier changes only when it can be read, so a missing one keeps its earlier value.
    if (const auto vendor = registryNumber(PciDevices::property(service, QStringLiteral("vendor-id"))))
        mVendorID = *vendor;
    if (const auto device = registryNumber(PciDevices::property(service, QStringLiteral("device-id"))))
        mDeviceID = *device;
}

QString VideoHardwareInfo::translateVideoVendorID(quint32 vendorID)
{
    switch (vendorID) {
    case 0x1002:
        return QStringLiteral("ATI");
    case 0x10DE:
        return QStringLiteral("NVIDIA");
    case 0x8086:
        return QStringLiteral("Intel");
    default:
        return QStringLiteral("Unknown");
    }
}

QString VideoHardwareInfo::translateVideoDeviceID(quint32 deviceID, quint32 vendorID)
{
    const QString device = hexIdentifier(deviceID);
    // Both keys are written as hexIdentifier gives them. For example, vendor 0x10de is looked up
    // as "0x10de" and device 0x1c8 as "0x01c8".
    const QVariant models = deviceTranslationTable().value(hexIdentifier(vendorID));
    if (models.typeId() == QMetaType::QVariantMap) {
        const QVariant name = models.toMap().value(device);
        if (name.typeId() == QMetaType::QString)
            return name.toString();
    }
    return device;
}

QString VideoHardwareInfo::hexIdentifier(quint32 identifier)
{
    // Pads to four digits but never truncates: 0x1c8 gives "0x01c8", and 0x12345 gives "0x12345".
    return QStringLiteral("0x") + QString::number(identifier, 16).rightJustified(4, QLatin1Char('0'));
}

void VideoHardwareInfo::resetDeviceTranslationCache()
{
    std::lock_guard lock(g_tableMutex);
    g_table.reset();
}
