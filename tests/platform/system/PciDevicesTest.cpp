/*
 * Checks that PciDevices reads a sysfs-like PCI folder tree. Each test points the class at a fresh
 * temporary root and lays out one folder per bus address holding class, vendor and device text
 * files. TearDown then points it back at the system folder. The tests cover the listing order, the
 * turning of hexadecimal text into four-byte little-endian properties, absent properties for bad
 * or missing files, and the error reported for a missing root.
 */
#include "platform/system/PciDevices.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

class PciDevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = makeTempDir(QStringLiteral("pci"));
        // Every PciDevices call in a test reads from this root until TearDown passes the empty
        // string back.
        PciDevices::setRoot(root);
    }
    // The empty root restores the system folder, as the last test checks, so no later test is left
    // reading a removed temporary path.
    void TearDown() override { PciDevices::setRoot({}); }

    void addDevice(const QString& address, const QByteArray& cls, const QByteArray& vendor, const QByteArray& device)
    {
        const QString dir = root + QLatin1Char('/') + address;
        // A null array writes no file at all, while an empty one still writes an empty file; the
        // missing-properties test relies on the difference.
        if (!cls.isNull())
            writeFile(dir + QStringLiteral("/class"), cls);
        if (!vendor.isNull())
            writeFile(dir + QStringLiteral("/vendor"), vendor);
        if (!device.isNull())
            writeFile(dir + QStringLiteral("/device"), device);
        // Made even when no file was written, so a device folder with none of its files still
        // exists.
        QDir().mkpath(dir);
    }

    QString root;
};

TEST_F(PciDevicesTest, ListsDevicesInBusAddressOrder)
{
    // Added out of order so the listing has to sort: 00:02.0 comes before 00:1f.3, which comes
    // before bus 01.
    addDevice(QStringLiteral("0000:01:00.0"), "0x030000\n", "0x10de\n", "0x1b80\n");
    addDevice(QStringLiteral("0000:00:1f.3"), "0x040300\n", "0x8086\n", "0xa348\n");
    addDevice(QStringLiteral("0000:00:02.0"), "0x030000\n", "0x8086\n", "0x3e92\n");
    const auto devices = PciDevices::matchingDevices();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 3);
    EXPECT_TRUE(devices->at(0).endsWith(QStringLiteral("0000:00:02.0")));
    EXPECT_TRUE(devices->at(1).endsWith(QStringLiteral("0000:00:1f.3")));
    EXPECT_TRUE(devices->at(2).endsWith(QStringLiteral("0000:01:00.0")));
}

TEST_F(PciDevicesTest, PropertiesAreFourLittleEndianBytes)
{
    addDevice(QStringLiteral("0000:00:02.0"), "0x030000\n", "0x8086\n", "0x3e92\n");
    const QString entry = root + QStringLiteral("/0000:00:02.0");
    // The text 0x8086 becomes the value 0x00008086 stored low byte first, giving 86 80 00 00.
    EXPECT_EQ(PciDevices::property(entry, QStringLiteral("vendor-id")), QByteArray("\x86\x80\x00\x00", 4));
    EXPECT_EQ(PciDevices::property(entry, QStringLiteral("device-id")), QByteArray("\x92\x3e\x00\x00", 4));
    // 0x030000 gives 00 00 03 00 in the same byte order.
    EXPECT_EQ(PciDevices::property(entry, QStringLiteral("class-code")), QByteArray("\x00\x00\x03\x00", 4));
}

TEST_F(PciDevicesTest, MissingOrUnreadablePropertiesAreAbsent)
{
    // Unparsable class text, no vendor file and an empty device file; subsystem-id has no file for
    // any device.
    addDevice(QStringLiteral("0000:00:03.0"), "garbage\n", QByteArray(), "");
    const QString entry = root + QStringLiteral("/0000:00:03.0");
    EXPECT_FALSE(PciDevices::property(entry, QStringLiteral("class-code")));
    EXPECT_FALSE(PciDevices::property(entry, QStringLiteral("vendor-id")));
    EXPECT_FALSE(PciDevices::property(entry, QStringLiteral("device-id")));
    EXPECT_FALSE(PciDevices::property(entry, QStringLiteral("subsystem-id")));
}

TEST_F(PciDevicesTest, AMissingRootIsAnError)
{
    PciDevices::setRoot(root + QStringLiteral("/none"));
    Error error;
    EXPECT_FALSE(PciDevices::matchingDevices(&error));
    // The root folder does not exist, so the failure comes back in the POSIX error domain.
    EXPECT_EQ(error.domain(), NSPOSIXErrorDomain);
}

TEST(PciDevicesRoot, EmptyRootRestoresTheSystemFolder)
{
    PciDevices::setRoot(QStringLiteral("/elsewhere"));
    PciDevices::setRoot({});
    EXPECT_EQ(PciDevices::root(), QStringLiteral("/sys/bus/pci/devices"));
}

} // namespace
