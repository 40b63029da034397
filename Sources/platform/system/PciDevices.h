#pragma once

#include "platform/base/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The PCI devices of the machine as registry entries (the IOKit registry's role), read from
// sysfs: one folder per device below the root with the text files "class", "vendor" and
// "device" ("0x030000\n"). An entry is the device's folder path; entries come in bus-address
// order, which stands for registry order.
class PciDevices {
public:
    // "/sys/bus/pci/devices" unless setRoot() named another folder (fixture trees).
    static QString root();
    // An empty path restores the system's folder.
    static void setRoot(const QString& path);

    // Every device entry below the root, in bus-address order. Fails when the root cannot
    // be listed.
    static std::optional<QStringList> matchingDevices(Error* error = nullptr);

    // A registry property of an entry as the data IOKit gives: "class-code", "vendor-id" and
    // "device-id" are four bytes, the number in little-endian order. nullopt when the file
    // is missing or does not hold a number.
    static std::optional<QByteArray> property(const QString& entry, const QString& name);
};
