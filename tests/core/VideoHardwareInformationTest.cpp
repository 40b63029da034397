/*
 * Tests finding display controllers in a fake PCI tree, where each device is a directory named by
 * its address holding hex text files class, vendor and device, then selecting one by index and
 * naming vendor and device identifiers. Vendor names come from a fixed table; device names come
 * from VideoDeviceTranslation.plist in the main bundle's resources, read through a cache. Each
 * fixture points the global PCI root or main bundle at a fresh temporary directory and undoes that
 * in TearDown.
 */
#include "core/VideoHardwareInfo.h"

#include "platform/apps/Bundle.h"
#include "platform/base/Log.h"
#include "platform/system/PciDevices.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// A null vendor or device array means that file is not written, to test missing identifier files.
struct Device {
    const char* address;
    QByteArray cls;
    QByteArray vendor;
    QByteArray device;
};

class VideoHardwareInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = makeTempDir(QStringLiteral("pci"));
        PciDevices::setRoot(root);
        log = std::make_shared<RecordingLogger>();
        Log::addLogger(log);
    }
    void TearDown() override
    {
        Log::removeLogger(log);
        PciDevices::setRoot({});
    }

    // The class file is always written; vendor and device only when given.
    void addDevices(std::initializer_list<Device> devices)
    {
        for (const Device& d : devices) {
            const QString dir = root + QLatin1Char('/') + QLatin1String(d.address);
            QDir().mkpath(dir);
            writeFile(dir + QStringLiteral("/class"), d.cls);
            if (!d.vendor.isNull())
                writeFile(dir + QStringLiteral("/vendor"), d.vendor);
            if (!d.device.isNull())
                writeFile(dir + QStringLiteral("/device"), d.device);
        }
    }

    // Flushes first so entries queued by the code under test are checked.
    bool logged(const QString& text)
    {
        Log::flush();
        return log->contains(text);
    }

    QString root;
    std::shared_ptr<RecordingLogger> log;
};

// The host bridge (0x060000) is not counted, while both the 0x030000 and 0x030200 entries are,
// giving 2. Selecting without an index takes the first in address order.
TEST_F(VideoHardwareInfoTest, SelectsTheFirstDisplayControllerInRegistryOrder)
{
    addDevices({
        {"0000:00:00.0", "0x060000\n", "0x8086\n", "0x3e30\n"},  // host bridge
        {"0000:00:02.0", "0x030000\n", "0x8086\n", "0x3e92\n"},  // integrated
        {"0000:01:00.0", "0x030200\n", "0x10de\n", "0x1b80\n"},  // discrete, 3D controller
    });
    VideoHardwareInfo info;
    info.interrogateHardware();
    EXPECT_EQ(info.serviceCount(), 2u);
    info.selectDevice();
    EXPECT_EQ(info.vendorID(), 0x8086u);
    EXPECT_EQ(info.deviceID(), 0x3e92u);
    EXPECT_EQ(VideoHardwareInfo::translateVideoVendorID(info.vendorID()), QStringLiteral("Intel"));
    info.selectDevice(1);
    EXPECT_EQ(info.vendorID(), 0x10deu);
    EXPECT_EQ(info.deviceID(), 0x1b80u);
}

// Each index is rejected, including -4294967295, whose low 32 bits equal 1, and the identifiers
// stay at those of the earlier valid selection.
TEST_F(VideoHardwareInfoTest, IndexesOutsideTheListAreRejectedAndKeepTheIdentifiers)
{
    addDevices({{"0000:00:02.0", "0x030000\n", "0x8086\n", "0x0166\n"}});
    VideoHardwareInfo info;
    info.interrogateHardware();
    info.selectDevice(0);
    for (qint64 index : {qint64(1), qint64(-1), qint64(-4294967295LL)}) {
        log->clear();
        info.selectDevice(index);
        EXPECT_TRUE(logged(QStringLiteral("Bad service count index"))) << index;
        EXPECT_EQ(info.vendorID(), 0x8086u) << index;
        EXPECT_EQ(info.deviceID(), 0x0166u) << index;
    }
}

// The only device is class 0x010000, so the list is empty, the default selection is rejected and
// both identifiers stay 0.
TEST_F(VideoHardwareInfoTest, NoDisplayControllerLeavesZeroIdentifiers)
{
    addDevices({{"0000:00:01.0", "0x010000\n", "0x1af4\n", "0x1001\n"}});
    VideoHardwareInfo info;
    info.interrogateHardware();
    info.selectDevice();
    EXPECT_TRUE(logged(QStringLiteral("Bad service count index")));
    EXPECT_EQ(info.vendorID(), 0u);
    EXPECT_EQ(info.deviceID(), 0u);
    EXPECT_EQ(VideoHardwareInfo::translateVideoVendorID(info.vendorID()), QStringLiteral("Unknown"));
}

TEST_F(VideoHardwareInfoTest, AnUnreadableBusIsLoggedAndGivesAnEmptyList)
{
    PciDevices::setRoot(root + QStringLiteral("/missing"));
    VideoHardwareInfo info;
    info.interrogateHardware();
    EXPECT_TRUE(logged(QStringLiteral("No matching IOPCIDevice services!")));
    EXPECT_EQ(info.serviceCount(), 0u);
}

// The second device has no device file, so selecting it changes the vendor to 0x1002 while the
// device keeps 0x0412 from the first selection.
TEST_F(VideoHardwareInfoTest, MissingIdentifierFilesLeaveTheirFieldUnchanged)
{
    addDevices({
        {"0000:00:02.0", "0x030000\n", "0x8086\n", "0x0412\n"},
        {"0000:00:03.0", "0x030000\n", "0x1002\n", QByteArray()},
    });
    VideoHardwareInfo info;
    info.interrogateHardware();
    info.selectDevice(0);
    info.selectDevice(1);
    EXPECT_EQ(info.vendorID(), 0x1002u);
    EXPECT_EQ(info.deviceID(), 0x0412u);
}

// Addresses run from bus 0x10 to 0x23 and device identifiers from 0x1100 to 0x1113. Only the first
// 16 are kept, so index 15 gives 0x1100 + 15 = 0x110f and index 16 is rejected, keeping it.
TEST_F(VideoHardwareInfoTest, RecordsAtMostSixteenControllers)
{
    for (int i = 0; i < 20; ++i) {
        const QByteArray address = QByteArray("0000:") + QByteArray::number(i + 16, 16) + ":00.0";
        addDevices({{address.constData(), "0x030000\n", "0x1234\n", QByteArray("0x") + QByteArray::number(0x1100 + i, 16)}});
    }
    VideoHardwareInfo info;
    info.interrogateHardware();
    EXPECT_EQ(info.serviceCount(), 16u);
    info.selectDevice(15);
    EXPECT_EQ(info.deviceID(), 0x110fu);
    info.selectDevice(16);
    EXPECT_EQ(info.deviceID(), 0x110fu);
}

// Only these three vendors have names; any other identifier gives "Unknown".
TEST(VideoHardwareInfoNames, VendorTable)
{
    EXPECT_EQ(VideoHardwareInfo::translateVideoVendorID(0x1002), QStringLiteral("ATI"));
    EXPECT_EQ(VideoHardwareInfo::translateVideoVendorID(0x10DE), QStringLiteral("NVIDIA"));
    EXPECT_EQ(VideoHardwareInfo::translateVideoVendorID(0x8086), QStringLiteral("Intel"));
    EXPECT_EQ(VideoHardwareInfo::translateVideoVendorID(0x1af4), QStringLiteral("Unknown"));
}

// Uses an empty temporary bundle as the main bundle and resets the cache, so each test decides
// whether a table exists.
class DeviceTranslationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bundle = makeTempDir(QStringLiteral("Fixture.app"));
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
        Bundle::setMainBundlePath(bundle);
        VideoHardwareInfo::resetDeviceTranslationCache();
    }
    void TearDown() override
    {
        VideoHardwareInfo::resetDeviceTranslationCache();
        Bundle::setMainBundlePath(QCoreApplication::applicationDirPath());
    }
    void installShippedTable()
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(TW_TEST_SOURCE_DIR "/../Resources/VideoDeviceTranslation.plist"),
                                bundle + QStringLiteral("/Contents/Resources/VideoDeviceTranslation.plist")));
    }
    QString bundle;
};

// Names are looked up by vendor, then device; an unknown device or vendor gives "0x" followed by
// lowercase hex of at least four digits.
TEST_F(DeviceTranslationTest, NamesModelsFromTheShippedTable)
{
    installShippedTable();
    EXPECT_EQ(VideoHardwareInfo::translateVideoDeviceID(0x0166, 0x8086), QStringLiteral("Intel HD Graphics 4000"));
    EXPECT_EQ(VideoHardwareInfo::translateVideoDeviceID(0x1b80, 0x10de), QStringLiteral("GeForce GTX 1080"));
    EXPECT_EQ(VideoHardwareInfo::translateVideoDeviceID(0x1111, 0x1234), QStringLiteral("QEMU Standard VGA"));
    // A known vendor with an unknown device, and an unknown vendor.
    EXPECT_EQ(VideoHardwareInfo::translateVideoDeviceID(0x1234, 0x8086), QStringLiteral("0x1234"));
    EXPECT_EQ(VideoHardwareInfo::translateVideoDeviceID(0x0166, 0xabcd), QStringLiteral("0x0166"));
    EXPECT_EQ(VideoHardwareInfo::translateVideoDeviceID(0, 0), QStringLiteral("0x0000"));
}

// Without a table, 0x166 shows as "0x0166" and 0x12345 keeps all five digits. Installing the table
// later is enough, with no cache reset, so a missing table is not remembered.
TEST_F(DeviceTranslationTest, WithoutTheTableEveryModelIsItsHexTextUntilTheTableAppears)
{
    EXPECT_EQ(VideoHardwareInfo::translateVideoDeviceID(0x0166, 0x8086), QStringLiteral("0x0166"));
    EXPECT_EQ(VideoHardwareInfo::translateVideoDeviceID(0x12345, 0x8086), QStringLiteral("0x12345"));
    installShippedTable();
    EXPECT_EQ(VideoHardwareInfo::translateVideoDeviceID(0x0166, 0x8086), QStringLiteral("Intel HD Graphics 4000"));
}

// A vendor entry that is not a dictionary, or a device entry that is not a string, falls back to
// the hex text.
TEST_F(DeviceTranslationTest, MistypedEntriesFallBackToTheHexText)
{
    writeFile(bundle + QStringLiteral("/Contents/Resources/VideoDeviceTranslation.plist"),
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
              "<key>0x8086</key><string>not a dictionary</string>"
              "<key>0x10de</key><dict><key>0x1b80</key><integer>3</integer></dict>"
              "</dict></plist>");
    EXPECT_EQ(VideoHardwareInfo::translateVideoDeviceID(0x0166, 0x8086), QStringLiteral("0x0166"));
    EXPECT_EQ(VideoHardwareInfo::translateVideoDeviceID(0x1b80, 0x10de), QStringLiteral("0x1b80"));
}

} // namespace
