#pragma once

#include <QString>
#include <array>
#include <optional>

// Finds the display controllers on the PCI bus and names the vendor and model of one of
// them, for the update feed's system profile. Used on one thread from creation to the last
// query.
class VideoHardwareInfo {
public:
    static constexpr quint32 MaximumServiceCount = 16;

    // Records the display controllers (PCI base class 3) in registry order, at most 16.
    void interrogateHardware();
    // Reads the identifiers of the controller at the index a pop-up reports as selected
    // (nullopt selects the first). An index outside the recorded list, negative ones
    // included, is logged and leaves the identifiers as they were.
    void selectDevice(std::optional<qint64> indexOfSelectedItem = std::nullopt);

    quint32 vendorID() const { return mVendorID; }
    quint32 deviceID() const { return mDeviceID; }
    quint32 serviceCount() const { return m_serviceCount; }

    // "ATI", "NVIDIA", "Intel", else "Unknown".
    static QString translateVideoVendorID(quint32 vendorID);
    // The model name from the bundle's "VideoDeviceTranslation.plist", else the device
    // identifier written "0x%04x". Never empty.
    static QString translateVideoDeviceID(quint32 deviceID, quint32 vendorID);

    // "0x%04x": lower-case hexadecimal, at least four digits.
    static QString hexIdentifier(quint32 identifier);
    // Forgets the cached model table (tests that change the main bundle).
    static void resetDeviceTranslationCache();

private:
    std::array<QString, MaximumServiceCount> m_serviceList;
    quint32 m_serviceCount = 0;
    quint32 mVendorID = 0;
    quint32 mDeviceID = 0;
};
