// The screenshot pipeline on real files in temporary folders, with the real settings store:
// the predicates, rename and conversion, the automatic pipeline and its fault table.
#include "core/AppUserDefaults.h"
#include "core/DropboxScreenshotSharing.h"
#include "core/DefaultPreferenceValues.h"
#include "core/FileFormat.h"
#include "core/Processor.h"
#include "core/ProcessorImageIO.h"
#include "core/ScreenshotHandOff.h"
#include "core/ScreenshotInfo.h"
#include "core/TallywickError.h"
#include "platform/files/FileFaultInjection.h"
#include "platform/base/Log.h"
#include "platform/images/PdfPageRenderer.h"
#include "platform/settings/Preferences.h"
#include "platform/base/PropertyList.h"
#include "support/ImageFixtures.h"
#include "support/PipelineFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

using namespace tw::test;
using FileFaultInjection::Fault;
using FileFaultInjection::ScopedFault;

FileFormatPtr format(const char* extension)
{
    // Returns the table's own entry, so the processor's identity checks hold; an unknown extension
    // gives nullptr.
    return ovFileFormatForExtension(FileFormat::allFileFormats(), QString::fromLatin1(extension));
}

QUrl fileURL(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// The compression tag (259) of the first image of a little- or big-endian TIFF; -1 if none.
int tiffCompression(const QString& path)
{
    const QByteArray t = readFile(path);
    // A file shorter than the eight-byte header is not a TIFF.
    if (t.size() < 8)
        return -1;
    // The first two bytes give the byte order; anything other than "II" is read as big-endian.
    const bool little = t.startsWith("II");
    auto u16 = [&](qsizetype at) {
        return little ? qFromLittleEndian<quint16>(t.constData() + at) : qFromBigEndian<quint16>(t.constData() + at);
    };
    auto u32 = [&](qsizetype at) {
        return little ? qFromLittleEndian<quint32>(t.constData() + at) : qFromBigEndian<quint32>(t.constData() + at);
    };
    // Byte 4 holds the offset of the first image directory.
    const quint32 ifd = u32(4);
    // The directory starts with a two-byte entry count, which must lie inside the file.
    if (ifd + 2 > quint32(t.size()))
        return -1;
    const int entries = u16(ifd);
    for (int i = 0; i < entries; ++i) {
        // Each entry is 12 bytes after the count, with the tag at offset 0 and a short value at
        // offset 8.
        const qsizetype entry = ifd + 2 + 12 * i;
        // An entry that runs past the end of the file ends the search with -1.
        if (entry + 12 > t.size())
            return -1;
        if (u16(entry) == 259)
            return u16(entry + 8);
    }
    return -1;
}

class RecordingHandOff : public ScreenshotHandOff {
public:
    void postScreenshotInfo(const ScreenshotInfoPtr& info) override
    {
        std::lock_guard lock(mutex);
        posted.push_back(info);
    }
    std::vector<ScreenshotInfoPtr> takeAll()
    {
        std::lock_guard lock(mutex);
        // Returns everything posted so far and empties the list, so each check sees only new
        // records.
        return std::exchange(posted, {});
    }

private:
    std::mutex mutex;
    std::vector<ScreenshotInfoPtr> posted;
};

struct Options {
    // Covers every setting the pipeline reads. setOptions writes all of them, so a field left at
    // its default overwrites any earlier value.
    bool showWindow = false;
    bool autoRename = false;
    bool autoReformat = false;
    bool autoMove = false;
    bool openWith = false;
    bool trash = false;
    QVariant format;           // autoRenameFormat, null: absent
    // Left null unless a test sets them, and stored as they are, so tests can cover an absent or
    // wrongly typed setting.
    QVariant reformatExtension;
    QVariant moveFolder;
    QVariant openWithIdentifier;
};

class ProcessorTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Injected faults are cleared before anything else, so nothing left from a failed test
        // affects the new folders.
        FileFaultInjection::clearAll();
        folder = makeTempDir("shots");
        other = makeTempDir("dest");
        recorder = std::make_shared<RecordingLogger>();
        Log::addLogger(recorder);
        processor.setHandOff(&handOff);
        processor.setAutomaticProcessingEnabled(true);
        // The lambda reads the clock field on each call, so tests move time by changing clock
        // rather than by sleeping.
        processor.setClock([this] { return clock; });
        // Resets every setting to off or null at the start of each test.
        setOptions(Options{});
    }
    void TearDown() override
    {
        // Undoes every hook a test may have set, including the fault hooks and the fake process
        // list, so none reaches the next test.
        Log::removeLogger(recorder);
        FileFaultInjection::clearAll();
        FileFaultInjection::setBeforePlaceHook({});
        ProcessorImageIO::setAfterSourceCreatedHookForTesting({});
        SetRunningApplicationsProviderForTesting({});
    }

    static void put(const QString& key, const QVariant& value)
    {
        // Writes through the same shared store the processor reads its settings from.
        AppUserDefaults::sharedTallywickDefaults().setObject(value, key);
    }

    void setOptions(const Options& o)
    {
        put(DefaultsKey::showTallywickWindow, o.showWindow);
        put(DefaultsKey::autoRename, o.autoRename);
        put(DefaultsKey::autoReformat, o.autoReformat);
        put(DefaultsKey::autoMove, o.autoMove);
        put(DefaultsKey::openWith, o.openWith);
        put(DefaultsKey::moveConvertedFilesToTrash, o.trash);
        put(DefaultsKey::autoRenameFormat, o.format);
        put(DefaultsKey::autoReformatExtension, o.reformatExtension);
        put(DefaultsKey::autoMoveFolder, o.moveFolder);
        put(DefaultsKey::openWithBundleIdentifier, o.openWithIdentifier);
    }

    ScreenshotInfoPtr shot(const QString& path) { return std::make_shared<ScreenshotInfo>(fileURL(path), false, 1); }

    // Writes a 64 by 48 PNG into the source folder, or into the given folder, and returns its
    // path. EXPECT rather than ASSERT lets a test go on after a failed write.
    QString png(const QString& name, const QString& in = {})
    {
        const QString path = (in.isEmpty() ? folder : in) + "/" + name;
        EXPECT_TRUE(writePNG(path, 64, 48));
        return path;
    }

    QStringList logged()
    {
        // Both helpers flush first, because the recorder holds only lines that have already been
        // flushed.
        Log::flush();
        return recorder->texts();
    }
    bool loggedLine(const QString& line)
    {
        Log::flush();
        return recorder->contains(line);
    }

    // Makes Dropbox screenshot sharing possible: a running client, host.db, Screenshots folder.
    void enableDropbox()
    {
        // Sets up a fake client bundle with a version and reports it as the one running
        // application. It then makes a Dropbox folder with a Screenshots subfolder and records
        // that folder in host.db in the home folder.
        const QString app = makeTempDir("dropbox") + "/Dropbox.app";
        writeFile(app + "/Contents/Info.plist",
                  PropertyList::toXml(QVariantMap{{"CFBundleVersion", "3.0"}, {"CFBundleShortVersionString", "3.0"}}));
        writeFile(app + "/Contents/MacOS/Dropbox", "x");
        const QString executable = app + "/Contents/MacOS/Dropbox";
        // The provider ignores its argument and always reports process 7 as the Dropbox client at
        // that executable.
        SetRunningApplicationsProviderForTesting([executable](const QString&) {
            return QList<RunningApplication>{RunningApplication{7, DropboxBundleIdentifier, executable}};
        });
        const QString box = makeTempDir("Dropbox");
        QDir().mkpath(box + "/Screenshots");
        // The first line is a placeholder; the folder path goes base64-encoded on the second line.
        writeFile(QDir::homePath() + "/.dropbox/host.db", "k\n" + box.toUtf8().toBase64() + "\n");
    }

    QString folder;
    QString other;
    Processor processor;
    RecordingHandOff handOff;
    std::shared_ptr<RecordingLogger> recorder;
    // Fixed start time; tests advance it to move entries into or out of the recent-rename window.
    QDateTime clock = QDateTime(QDate(2024, 1, 1), QTime(12, 0, 0), Qt::UTC);
};

// Predicates ---------------------------------------------------------------------------------

TEST_F(ProcessorTest, PredicatesOverTheSettings)
{
    // This line must appear exactly once when nothing is on, and never in any other case.
    const QString noLine = "Will present screenshot in Tallywick window because no other options are on";
    // Each row gives the options, then the expected results of appHandlesOpenWith,
    // agentHandlesOpenWith, shouldShowTallywickWindow and needsAutomaticProcessing, and whether
    // the line is logged. Open-with alone with a usable app is left to the agent. An excluded,
    // own, missing or non-text app is handled by no one. Adding the window moves open-with to the
    // app.
    const struct {
        const char* what;
        Options options;
        bool app, agent, window, automatic, logsLine;
    } cases[] = {
        {"nothing on", {}, false, false, true, false, true},
        {"window only", {.showWindow = true}, false, false, true, false, false},
        {"open-with, agent's app", {.openWith = true, .openWithIdentifier = "org.gnome.eog"}, false, true, false, true, false},
        {"open-with, excluded app", {.openWith = true, .openWithIdentifier = "com.apple.TextEdit"}, false, false, false, false, false},
        {"open-with, the main app", {.openWith = true, .openWithIdentifier = "com.obrenvale.Tallywick"}, false, false, false, false, false},
        {"open-with, no app", {.openWith = true}, false, false, false, false, false},
        {"open-with, app not a text", {.openWith = true, .openWithIdentifier = qint64(7)}, false, false, false, false, false},
        {"open-with and window", {.showWindow = true, .openWith = true, .openWithIdentifier = "org.gnome.eog"}, true, false, true, false, false},
        {"rename", {.autoRename = true}, false, false, false, true, false},
        {"reformat", {.autoReformat = true}, false, false, false, true, false},
        {"move and window", {.showWindow = true, .autoMove = true}, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        setOptions(c.options);
        // Cleared for each case so the count covers only that case's calls.
        recorder->clear();
        EXPECT_EQ(processor.appHandlesOpenWith(), c.app) << c.what;
        EXPECT_EQ(processor.agentHandlesOpenWith(), c.agent) << c.what;
        EXPECT_EQ(processor.needsAutomaticProcessing(), c.automatic) << c.what;
        EXPECT_EQ(processor.shouldShowTallywickWindow(), c.window) << c.what;
        EXPECT_EQ(logged().count(noLine), c.logsLine ? 1 : 0) << c.what;
    }
}

TEST_F(ProcessorTest, AutomaticDecisionSeesAnotherProcesssChange)
{
    // Starts false because SetUp turned every option off.
    EXPECT_FALSE(processor.needsAutomaticProcessing());
    // The main application writes the shared domain file; this process's cache is stale.
    const QString path = Preferences::domainPath(TallywickBundleIdentifier);
    // The whole domain file is rewritten with one key changed, the way another process would write
    // it.
    QVariantMap all = PropertyList::fromData(readFile(path)).toMap();
    all.insert(DefaultsKey::autoMove, true);
    ASSERT_TRUE(writeFile(path, PropertyList::toXml(all)));
    EXPECT_TRUE(processor.needsAutomaticProcessing());
}

// Rename and conversion ----------------------------------------------------------------------

TEST_F(ProcessorTest, SameFormatIsAPlainMoveThatNeverReplaces)
{
    const QString src = png("a.png");
    // Source and destination have the same format, so this is a move: the source is gone and the
    // bytes are still PNG.
    EXPECT_TRUE(processor.renameItemAtURL(fileURL(src), format("png"), fileURL(other + "/b.png"), format("png")));
    EXPECT_FALSE(QFile::exists(src));
    EXPECT_EQ(sniffImageType(other + "/b.png"), "png");

    // "jpg" and "jpeg" are one format: still a move.
    const QString jpg = folder + "/c.jpg";
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(jpg, "JPEG"));
    // Different extensions of one format still take the move path.
    EXPECT_TRUE(processor.renameItemAtURL(fileURL(jpg), format("jpg"), fileURL(folder + "/c.jpeg"), format("jpeg")));

    const QString again = png("again.png");
    const QByteArray before = readFile(other + "/b.png");
    recorder->clear();
    Error error;
    // A move onto an existing name fails with the Cocoa file-exists error. Both files stay
    // unchanged and nothing is logged.
    EXPECT_FALSE(processor.renameItemAtURL(fileURL(again), format("png"), fileURL(other + "/b.png"), format("png"), &error));
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    EXPECT_EQ(error.code(), NSFileWriteFileExistsError);
    EXPECT_TRUE(QFile::exists(again));
    EXPECT_EQ(readFile(other + "/b.png"), before);
    EXPECT_TRUE(logged().isEmpty()) << qPrintable(logged().join('\n'));
}

TEST_F(ProcessorTest, ConversionWritesTheNewFormatAndDeletesTheSource)
{
    const struct {
        const char* extension;
        QString type;
    } cases[] = {{"jpg", "jpeg"}, {"bmp", "bmp"}, {"gif", "gif"}, {"tiff", "tiff"}, {"pdf", "pdf"}};
    // Each conversion starts from its own PNG and writes into the destination folder, which is
    // empty at the start.
    for (const auto& c : cases) {
        const QString src = png(QString("shot-%1.png").arg(c.extension));
        const QString dst = other + "/shot." + c.extension;
        Error error;
        ASSERT_TRUE(processor.renameItemAtURL(fileURL(src), format("png"), fileURL(dst), format(c.extension), &error))
            << c.extension << ": " << qPrintable(error.description());
        // The content must now be of the new format, not PNG under a new name.
        EXPECT_EQ(sniffImageType(dst), c.type);
        EXPECT_FALSE(QFile::exists(src)) << c.extension;
    }
    // TIFF is written with LZW compression.
    EXPECT_EQ(tiffCompression(other + "/shot.tiff"), 5);
    // Conversion keeps the 64 by 48 pixel size.
    EXPECT_EQ(QImageReader(other + "/shot.jpg").size(), QSize(64, 48));
    // Only the five converted files remain, with no temporary file left behind.
    EXPECT_EQ(folderEntries(other), QStringList({"shot.bmp", "shot.gif", "shot.jpg", "shot.pdf", "shot.tiff"}));
}

TEST_F(ProcessorTest, PDFSourceGivesPageOneAtItsSizeInPoints)
{
    const QString pdf = folder + "/doc.pdf";
    ASSERT_TRUE(writePDF(pdf, QSizeF(300, 200)));
    // The PDF's page becomes an image of its size in points, 300 by 200 pixels.
    ASSERT_TRUE(processor.renameItemAtURL(fileURL(pdf), format("pdf"), fileURL(other + "/doc.png"), format("png")));
    EXPECT_EQ(QImageReader(other + "/doc.png").size(), QSize(300, 200));
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(ProcessorTest, TrashedSourceAndARefusingTrash)
{
    // With the trash option on, the source goes to the XDG trash under the home folder instead of
    // being deleted.
    setOptions({.trash = true});
    const QString src = png("t.png");
    EXPECT_TRUE(processor.renameItemAtURL(fileURL(src), format("png"), fileURL(other + "/t.jpg"), format("jpg")));
    EXPECT_FALSE(QFile::exists(src));
    EXPECT_TRUE(QFile::exists(QDir::homePath() + "/.local/share/Trash/files/t.png"));

    const QString kept = png("kept.png");
    // While the trash refuses, conversion still succeeds. The source is kept and exactly one error
    // line is logged.
    ScopedFault refuse(folder, Fault::TrashRefuses);
    recorder->clear();
    EXPECT_TRUE(processor.renameItemAtURL(fileURL(kept), format("png"), fileURL(other + "/kept.jpg"), format("jpg")));
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_EQ(sniffImageType(other + "/kept.jpg"), "jpeg");
    EXPECT_EQ(logged(), QStringList({"Could not move " + kept + " to Trash."}));
}

TEST_F(ProcessorTest, UnknownFormatsFailAtTheDestinationAndKeepTheSource)
{
    const QString src = folder + "/notes.xyz";
    ASSERT_TRUE(writePNG(src, 10, 10));
    Error error;
    // With no format on either side, creating the destination fails with Tallywick code 3. The
    // source stays and the destination folder is left empty.
    EXPECT_FALSE(processor.renameItemAtURL(fileURL(src), nullptr, fileURL(other + "/notes.xyz"), nullptr, &error));
    EXPECT_EQ(error.domain(), "Tallywick");
    EXPECT_EQ(error.code(), 3);
    EXPECT_TRUE(QFile::exists(src));
    EXPECT_TRUE(folderEntries(other).isEmpty());
    EXPECT_TRUE(loggedLine("Could create image destination at " + other + "/notes.xyz with UTI "));
}

TEST_F(ProcessorTest, VanishedSourceIsNoSuchFileWithDropboxSuggestionWhenPossible)
{
    const QString gone = folder + "/gone.png";
    // The first pass runs without Dropbox and the second with it set up; the suggestion must
    // appear only in the second.
    for (bool dropbox : {false, true}) {
        if (dropbox)
            enableDropbox();
        // One target needs conversion and one is a plain move, and both must report no-such-file.
        for (const char* target : {"gone.jpg", "gone2.png"}) {
            const FileFormatPtr dstFormat = format(QString(target).endsWith("jpg") ? "jpg" : "png");
            Error error;
            EXPECT_FALSE(processor.renameItemAtURL(fileURL(gone), format("png"), fileURL(other + "/" + target), dstFormat, &error));
            EXPECT_TRUE(ov_isCocoaFileNoSuchFileError(error)) << qPrintable(error.description());
            EXPECT_EQ(error.code(), NSFileNoSuchFileError);
            EXPECT_EQ(error.localizedRecoverySuggestion().contains("Share screenshots using Dropbox"), dropbox)
                << target << " dropbox=" << dropbox;
        }
    }
    // On the conversion path the error's URL is the missing source, not the destination.
    const QUrl converted = [&] {
        Error error;
        processor.renameItemAtURL(fileURL(gone), format("png"), fileURL(other + "/x.jpg"), format("jpg"), &error);
        return error.userInfoValue(NSURLErrorKey).toUrl();
    }();
    EXPECT_EQ(converted, fileURL(gone));
    EXPECT_TRUE(loggedLine("Could not create image source for " + gone + " because file does not exist"));
}

TEST_F(ProcessorTest, ConversionOntoAnExistingFileLeavesBothFiles)
{
    const QString src = png("shot.png");
    const QString existing = other + "/shot.jpg";
    ASSERT_TRUE(writeFile(existing, "someone else's file"));
    const QByteArray source = readFile(src);
    Error error;
    // A converted file is never placed over an existing name. The Cocoa file-exists error is
    // returned, the existing file and the source keep their bytes, and the folder holds only the
    // one file.
    EXPECT_FALSE(processor.renameItemAtURL(fileURL(src), format("png"), fileURL(existing), format("jpg"), &error));
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    EXPECT_EQ(error.code(), NSFileWriteFileExistsError);
    EXPECT_EQ(readFile(existing), "someone else's file");
    EXPECT_EQ(readFile(src), source);
    EXPECT_EQ(folderEntries(other), QStringList({"shot.jpg"}));
    EXPECT_TRUE(loggedLine("CGImageDestinationFinalize failed for " + existing));
}

// Something else takes the source's name while it is converted (the hook runs once the
// converted file is written, just before it is linked into place): only the very file that
// was read may go; whatever is at its name now is kept, with an error line.
struct SwapCase {
    // Case name, printed by PrintTo and used as the test name.
    const char* what;
    // Runs in the before-place hook with the source path and changes what is at that name.
    std::function<void(const QString& source)> swap;
    // Whether moveConvertedFilesToTrash is on for this case.
    bool trash;
    friend void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.what; }
};

class SourceSwappedMidConversion : public ProcessorTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SourceSwappedMidConversion, KeepsWhatIsThereNow)
{
    const SwapCase& c = GetParam();
    setOptions({.trash = c.trash});
    const QString src = png("Shot.png");
    const QString dst = other + "/Shot.jpg";
    const QString trashFiles = QDir::homePath() + "/.local/share/Trash/files";
    const QStringList trashedBefore = folderEntries(trashFiles);
    // The hook's own argument is ignored; the swap always acts on the source path.
    FileFaultInjection::setBeforePlaceHook([&](const QString&) { c.swap(src); });
    Error error;
    const bool converted = processor.renameItemAtURL(fileURL(src), format("png"), fileURL(dst), format("jpg"), &error);
    // The hook is cleared at once so nothing later in the test triggers it.
    FileFaultInjection::setBeforePlaceHook({});

    // In every case the converted file is in place.
    EXPECT_EQ(sniffImageType(dst), "jpeg") << c.what;
    QFileInfo there(src);
    ASSERT_TRUE(there.exists()) << c.what << ": what took the name was removed";
    // A folder now at the name must still hold its file. A file there must end with the text the
    // swap wrote.
    if (there.isDir())
        EXPECT_EQ(readFile(src + "/inner.txt"), "inner") << c.what;
    else
        EXPECT_TRUE(readFile(src).endsWith("saved over")) << c.what;
    if (c.trash) {
        // As any Trash failure: both files stay, one error line, success.
        EXPECT_TRUE(converted);
        EXPECT_EQ(logged(), QStringList({"Could not move " + src + " to Trash."}));
        EXPECT_EQ(folderEntries(trashFiles), trashedBefore);
    } else {
        // Without the trash, deleting the changed source is refused. The call returns false with
        // NSFileWriteUnknownError and logs exactly one 'Could not delete' line.
        EXPECT_FALSE(converted) << c.what;
        EXPECT_EQ(error.code(), NSFileWriteUnknownError) << qPrintable(error.description());
        const QStringList lines = logged();
        ASSERT_EQ(lines.size(), 1) << qPrintable(lines.join('\n'));
        EXPECT_TRUE(lines.at(0).startsWith("Could not delete ")) << qPrintable(lines.at(0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SourceSwappedMidConversion,
    ::testing::Values(
        SwapCase{"AnotherFileRenamedOntoIt",
                 [](const QString& src) {
                     // Puts a new file under the source's name; it is no longer the file that was
                     // read.
                     ASSERT_TRUE(writeFile(src + ".tmp", "saved over"));
                     ASSERT_TRUE(QFile::remove(src));
                     ASSERT_TRUE(QFile::rename(src + ".tmp", src));
                 },
                 false},
        SwapCase{"AFolderAtItsName",
                 [](const QString& src) {
                     // Replaces the file with a folder of the same name that holds inner.txt.
                     ASSERT_TRUE(QFile::remove(src));
                     ASSERT_TRUE(writeFile(src + "/inner.txt", "inner"));
                 },
                 false},
        SwapCase{"WrittenToInPlace",
                 [](const QString& src) {
                     // Keeps the same file but changes its contents by appending.
                     QFile f(src);
                     ASSERT_TRUE(f.open(QIODevice::Append));
                     f.write("saved over");
                 },
                 false},
        SwapCase{"AnotherFileRenamedOntoItWithTheTrash",
                 [](const QString& src) {
                     ASSERT_TRUE(writeFile(src + ".tmp", "saved over"));
                     ASSERT_TRUE(QFile::remove(src));
                     ASSERT_TRUE(QFile::rename(src + ".tmp", src));
                 },
                 true}),
    [](const auto& info) { return std::string(info.param.what); });

// The fault table: each fault gives its error (logged and returned), keeps the source, leaves
// no temporary file, and the next screenshot goes through normally.
struct FaultCase {
    const char* what;
    // Runs against the fixture so it can use the source folder and the png helper.
    std::function<QString(ProcessorTest&)> makeSource;  // returns the source path
    // Fault put on the destination folder; None means no fault.
    Fault destinationFault = Fault::None;
    // When set, the source is removed right after its image source has been created.
    bool vanishMidway = false;
    QString domain;
    // 1 when no image source is made, 2 when finalizing fails, 3 when the destination cannot be
    // created.
    qint64 code;
    QString logLine;  // "%1" = source path, "%2" = destination path
};

class FaultTable : public ProcessorTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTable, FailsCleanlyAndTheNextScreenshotWorks)
{
    const FaultCase& c = GetParam();
    // The case makes the source, and its bytes are saved so a later check can show it was kept.
    const QString src = c.makeSource(*this);
    const QString dst = other + "/converted.jpg";
    const QByteArray original = readFile(src);
    // Held in an optional so the fault can be dropped and put back between the phases of the test.
    std::optional<ScopedFault> fault;
    if (c.destinationFault != Fault::None)
        fault.emplace(other, c.destinationFault);
    if (c.vanishMidway)
        ProcessorImageIO::setAfterSourceCreatedHookForTesting([src] { QFile::remove(src); });

    Error error;
    // The source format comes from the file's own suffix, png or pdf in these cases.
    const FileFormatPtr srcFormat = format(QFileInfo(src).suffix().toLatin1().constData());
    EXPECT_FALSE(processor.renameItemAtURL(fileURL(src), srcFormat, fileURL(dst), format("jpg"), &error)) << c.what;
    EXPECT_EQ(error.domain(), c.domain) << c.what << ": " << qPrintable(error.description());
    EXPECT_EQ(error.code(), c.code) << c.what;
    // Every failure carries a description that is not empty.
    EXPECT_FALSE(error.localizedDescription().isEmpty());
    QString line = c.logLine;
    line.replace("%1", src).replace("%2", dst);
    EXPECT_TRUE(loggedLine(line)) << c.what << "\n" << qPrintable(logged().join('\n'));
    // A source that was removed on purpose cannot be compared.
    if (!c.vanishMidway) {
        EXPECT_EQ(readFile(src), original) << c.what << ": the source is kept";
    }
    // No partial or temporary file stays in the destination.
    EXPECT_TRUE(folderEntries(other).isEmpty()) << c.what << ": left " << qPrintable(folderEntries(other).join(", "));

    // The same through the pipeline, then a good screenshot.
    ProcessorImageIO::setAfterSourceCreatedHookForTesting({});
    fault.reset();
    // The second phase runs the same failure through the pipeline with convert-to-jpg and move to
    // the destination. The settings are written first, then the hook and fault go back in.
    setOptions({.autoReformat = true, .autoMove = true, .reformatExtension = "jpg", .moveFolder = other});
    if (c.vanishMidway) {
        ProcessorImageIO::setAfterSourceCreatedHookForTesting([src] { QFile::remove(src); });
        // The removed source is written again from the saved bytes; the hook removes it again
        // during the run.
        writeFile(src, original);
    }
    if (c.destinationFault != Fault::None)
        fault.emplace(other, c.destinationFault);
    recorder->clear();
    processor.processScreenshotInfo(shot(src));
    // The pipeline's own destination name is in its error.
    const QString autoLine = "Could not auto process " + src + ".  Error: ";
    const QStringList lines = logged();
    // Exactly one auto-process failure line is logged. Nothing is recorded as renamed, nothing is
    // placed, and nothing is handed to the app.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(autoLine); }), 1)
        << c.what << "\n" << qPrintable(lines.join('\n'));
    EXPECT_TRUE(processor.recentRenames().isEmpty());
    EXPECT_TRUE(folderEntries(other).isEmpty()) << c.what;
    EXPECT_TRUE(handOff.takeAll().empty());

    ProcessorImageIO::setAfterSourceCreatedHookForTesting({});
    fault.reset();
    // In the third phase every fault is gone, and a fresh screenshot must convert and move
    // normally.
    const QString next = png("next.png");
    processor.processScreenshotInfo(shot(next));
    EXPECT_EQ(folderEntries(other), QStringList({"next.jpg"})) << c.what;
    EXPECT_FALSE(QFile::exists(next));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTable,
    ::testing::Values(
        FaultCase{"corrupt image",
                  [](ProcessorTest& t) {
                      const QString p = t.folder + "/corrupt.png";
                      // A short header followed by 200 junk bytes, so no image source can be made.
                      writeFile(p, QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, 'x'));
                      return p;
                  },
                  Fault::None, false, "Tallywick", 1, "Could not create image source for %1"},
        FaultCase{"empty file",
                  [](ProcessorTest& t) {
                      const QString p = t.folder + "/empty.png";
                      // A file with no bytes fails at the same step as junk content.
                      writeFile(p, QByteArray());
                      return p;
                  },
                  Fault::None, false, "Tallywick", 1, "Could not create image source for %1"},
        FaultCase{"PDF without pages",
                  [](ProcessorTest& t) {
                      const QString p = t.folder + "/nopages.pdf";
                      writePDFWithoutPages(p);
                      return p;
                  },
                  Fault::None, false, "Tallywick", 1, "Could not get first page of PDF %1"},
        FaultCase{"file vanishes mid-conversion", [](ProcessorTest& t) { return t.png("vanish.png"); }, Fault::None,
                  true, "Tallywick", 2, "CGImageDestinationFinalize failed for %2"},
        FaultCase{"read-only destination folder", [](ProcessorTest& t) { return t.png("ro.png"); }, Fault::ReadOnly,
                  false, "Tallywick", 3, "Could create image destination at %2 with UTI public.jpeg"},
        FaultCase{"full destination folder", [](ProcessorTest& t) { return t.png("full.png"); }, Fault::Full, false,
                  "Tallywick", 2, "CGImageDestinationFinalize failed for %2"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        // Keeps only the letters and digits of what, since gtest test names allow no spaces or
        // hyphens.
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

TEST_F(ProcessorTest, PDFThatDoesNotOpenLogsBothLines)
{
    const QString src = folder + "/broken.pdf";
    ASSERT_TRUE(writeFile(src, "%PDF-1.4 truncated"));
    Error error;
    EXPECT_FALSE(processor.renameItemAtURL(fileURL(src), format("pdf"), fileURL(other + "/b.png"), format("png"), &error));
    EXPECT_EQ(error.code(), 1);
    // A PDF that fails to open logs three lines in order: the open, the first page, then the image
    // source.
    EXPECT_EQ(logged(), QStringList({"Could not open PDF document " + src, "Could not get first page of PDF " + src,
                                     "Could not create image source for " + src}));
}

TEST_F(ProcessorTest, APDFThatDrawsForMinutesFailsAtTheTimeLimitAndIsKept)
{
    // Ten paths per level, seven levels: minutes of drawing for a 2.5 KB file.
    const QString src = folder + "/nested.pdf";
    ASSERT_TRUE(writeFile(src, tw::fixtures::pdfWithNestedForms(7, 10)));
    // Saved so the process-wide limit can be restored for later tests.
    const double savedLimit = PdfPageRenderer::timeLimit();
    PdfPageRenderer::setTimeLimit(1.0);
    // Its size for the template is read without drawing it, also under a name of another format.
    EXPECT_EQ(processor.imageDimensionsOfURL(fileURL(src), true), QSizeF(200, 100));
    // The limit is raised for the disguised file. If its size were read by drawing, the test would
    // take minutes instead of failing fast.
    PdfPageRenderer::setTimeLimit(600);
    ASSERT_TRUE(writeFile(folder + "/disguised.png", tw::fixtures::pdfWithNestedForms(7, 10)));
    // false is passed for this file named .png; its size is still read from the PDF content.
    EXPECT_EQ(processor.imageDimensionsOfURL(fileURL(folder + "/disguised.png"), false), QSizeF(200, 100));
    QFile::remove(folder + "/disguised.png");
    // Back to one second for the conversion, which does draw and must be stopped.
    PdfPageRenderer::setTimeLimit(1.0);

    Error error;
    EXPECT_FALSE(processor.renameItemAtURL(fileURL(src), format("pdf"), fileURL(other + "/n.png"), format("png"), &error));
    // Restored straight after the call, before any assertion runs.
    PdfPageRenderer::setTimeLimit(savedLimit);
    EXPECT_EQ(error.domain(), TallywickErrorDomain);
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(readFile(src), tw::fixtures::pdfWithNestedForms(7, 10));
    EXPECT_TRUE(folderEntries(other).isEmpty());
    // The timeout line comes first, then the same two lines as for any PDF page that cannot be
    // read.
    EXPECT_EQ(logged(), QStringList({"Drawing page 1 of " + src + " took longer than 1 seconds; it was stopped.",
                                     "Could not get first page of PDF " + src, "Could not create image source for " + src}));
}

// The automatic pipeline ---------------------------------------------------------------------

TEST_F(ProcessorTest, DoesNothingUnlessEnabled)
{
    // A new Processor has automatic processing off, so the screenshot is neither handed over nor
    // renamed.
    Processor idle;
    idle.setHandOff(&handOff);
    const QString src = png("idle.png");
    idle.processScreenshotInfo(shot(src));
    EXPECT_TRUE(handOff.takeAll().empty());
    EXPECT_TRUE(idle.recentRenames().isEmpty());
}

TEST_F(ProcessorTest, NothingAutomaticHandsTheRecordOverOrDoesNothing)
{
    const QString src = png("plain.png");
    // With nothing on, the record goes to the app unchanged and with a null target path.
    processor.processScreenshotInfo(shot(src));
    auto posted = handOff.takeAll();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted.at(0)->fileURL(), fileURL(src));
    EXPECT_TRUE(posted.at(0)->targetFilePath().isNull());
    EXPECT_TRUE(loggedLine("Sending '" + src + "' to Tallywick app"));

    // Open-with for an app the agent leaves alone, nothing else: nothing happens.
    setOptions({.openWith = true, .openWithIdentifier = "com.apple.TextEdit"});
    processor.processScreenshotInfo(shot(src));
    // No record is handed over and the file stays where it is.
    EXPECT_TRUE(handOff.takeAll().empty());
    EXPECT_TRUE(QFile::exists(src));
}

TEST_F(ProcessorTest, RenameWithCollisionSuffixes)
{
    setOptions({.autoRename = true, .format = "Shot"});
    // Each row lists the names already in the folder and the name expected. The second row shows
    // that case is ignored: shot.PNG takes Shot.png. A new folder per row keeps rows apart.
    const struct {
        QStringList present;
        QString expected;
    } cases[] = {
        {{}, "Shot.png"},
        {{"shot.PNG"}, "Shot 1.png"},
        {{"Shot.png", "Shot 1.png"}, "Shot 2.png"},
        // Width-insensitive: fullwidth letters collide with their plain forms.
        {{"\uFF33\uFF48\uFF4F\uFF54.png", "SHOT 1.png"}, "Shot 2.png"},
        // Suffixes never pile up: every candidate comes from the base name.
        {{"Shot.png", "Shot 1.png", "Shot 1 1.png"}, "Shot 2.png"},
    };
    for (const auto& c : cases) {
        const QString dir = makeTempDir("collide");
        for (const QString& name : c.present)
            ASSERT_TRUE(writeFile(dir + "/" + name, "x"));
        // The source is in the same folder, so its own name is not among the collisions.
        const QString src = png("Screen Shot 1.png", dir);
        processor.processScreenshotInfo(shot(src));
        EXPECT_EQ(sniffImageType(dir + "/" + c.expected), "png") << qPrintable(c.expected) << " in "
                                                                  << qPrintable(folderEntries(dir).join(", "));
        EXPECT_FALSE(QFile::exists(src));
        // None of the files already there is ever written over.
        for (const QString& name : c.present)
            EXPECT_EQ(readFile(dir + "/" + name), "x") << "never overwritten";
    }
    EXPECT_TRUE(loggedLine("Done processing "));
}

TEST_F(ProcessorTest, OwnFileIsNoCollisionAndNamesAreNeverReplacedWhenSuffixesRunOut)
{
    // The screenshot's own name is the target: nothing to move, nothing suffixed.
    setOptions({.autoRename = true, .format = "Same"});
    const QString same = png("Same.png");
    processor.processScreenshotInfo(shot(same));
    EXPECT_TRUE(QFile::exists(same));
    // A target equal to the source is still recorded as a rename, under its own path.
    ASSERT_EQ(processor.recentRenames().size(), 1);
    EXPECT_EQ(processor.recentRenames().at(0).path, same);

    // Another folder: its names all count.
    const QString dir = makeTempDir("full");
    ASSERT_TRUE(writeFile(dir + "/Shot.png", "a"));
    ASSERT_TRUE(writeFile(dir + "/Shot 1.png", "b"));
    setOptions({.autoRename = true, .autoMove = true, .format = "Shot", .moveFolder = dir});
    const QString src = png("x.png");
    // Cleared so the earlier entry plays no part here.
    processor.setRecentRenames({});
    processor.processScreenshotInfo(shot(src));
    // Shot and Shot 1 are taken, so the next free suffix is 2.
    EXPECT_TRUE(QFile::exists(dir + "/Shot 2.png"));
    EXPECT_EQ(readFile(dir + "/Shot.png"), "a");
    EXPECT_EQ(readFile(dir + "/Shot 1.png"), "b");
}

// The longest name a file system takes is 255 bytes of UTF-8; a longer one fails and keeps
// the screenshot.
TEST_F(ProcessorTest, ANameLongerThanAFileNameMayBeKeepsTheScreenshot)
{
    // In UTF-8, 251 x's plus ".png" is 255 bytes and one more x makes 256. é takes two bytes, so
    // 125 of them plus "x" plus ".png" is 250 + 1 + 4 = 255, and 126 plus ".png" is 256.
    const struct {
        const char* name;
        QString format;
        bool renamed;
    } cases[] = {
        {"255 bytes", QString(251, QLatin1Char('x')), true},
        {"256 bytes", QString(252, QLatin1Char('x')), false},
        {"255 bytes in 130 letters", QString(125, QChar(0xE9)) + QLatin1Char('x'), true},
        {"256 bytes in 130 letters", QString(126, QChar(0xE9)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setOptions({.autoRename = true, .format = c.format});
        const QString src = png("Screen Shot.png");
        processor.processScreenshotInfo(shot(src));
        EXPECT_EQ(QFile::exists(folder + "/" + c.format + ".png"), c.renamed);
        EXPECT_NE(QFile::exists(src), c.renamed);
        if (!c.renamed) {
            EXPECT_TRUE(loggedLine("Could not auto process " + src));
            // The kept screenshot is removed so the next case starts again from one file of that
            // name.
            QFile::remove(src);
        }
    }
}

TEST_F(ProcessorTest, ConvertInOwnFolder)
{
    // Convert only, with no move, so the result stays beside the source.
    setOptions({.autoReformat = true, .reformatExtension = "jpg"});
    const QString src = png("Shot.png");
    processor.processScreenshotInfo(shot(src));
    EXPECT_EQ(sniffImageType(folder + "/Shot.jpg"), "jpeg");
    EXPECT_FALSE(QFile::exists(src));
    EXPECT_TRUE(loggedLine("Done processing " + src + " to " + folder + "/Shot.jpg"));
}

TEST_F(ProcessorTest, CounterIsUsedUpEvenWhenTheRenameFails)
{
    // The first component, "Shot $Counter1$", is not a whole token and stays literal. Only the
    // second component is replaced by the counter.
    setOptions({.autoRename = true, .autoReformat = true, .format = "Shot $Counter1$:$Counter1$",
                .reformatExtension = "jpg"});
    // Stored as 4, so the failing run uses 5.
    put(DefaultsKey::autoRenameCount, qint64(4));
    const QString corrupt = folder + "/bad.png";
    ASSERT_TRUE(writeFile(corrupt, "not an image"));
    processor.processScreenshotInfo(shot(corrupt));
    // The counter is written even though converting the non-image failed, and the source stays.
    EXPECT_EQ(storedValue(DefaultsKey::autoRenameCount), QVariant(qint64(5)));
    EXPECT_TRUE(QFile::exists(corrupt));

    const QString good = png("good.png");
    processor.processScreenshotInfo(shot(good));
    // The good run gets 6, next to the literal text.
    EXPECT_TRUE(QFile::exists(folder + "/Shot $Counter1$6.jpg")) << qPrintable(folderEntries(folder).join(", "));
    EXPECT_EQ(storedValue(DefaultsKey::autoRenameCount), QVariant(qint64(6)));
}

TEST_F(ProcessorTest, DestinationChecksAndFallBacks)
{
    // A missing folder is made, with its parents.
    const QString deep = other + "/a/b/c";
    setOptions({.autoMove = true, .moveFolder = deep});
    const QString one = png("one.png");
    processor.processScreenshotInfo(shot(one));
    // The folders a/b/c did not exist and are made for the move.
    EXPECT_TRUE(QFile::exists(deep + "/one.png"));

    const QString notAFolder = other + "/file";
    ASSERT_TRUE(writeFile(notAFolder, "x"));
    // Each bad destination makes the pipeline fall back to renaming in the source folder and log
    // why. The cases are a file in the way, no setting, an empty path, and a path under a file.
    const struct {
        QVariant setting;
        QString logLine;
    } cases[] = {
        {notAFolder, "Destination \"" + notAFolder + "\" is not a folder."},
        {QVariant(), "Can't create destination folder \"\": "},
        {QString(""), "Can't create destination folder \"\": "},
        {notAFolder + "/sub", "Can't create destination folder \"" + notAFolder + "/sub\": "},
    };
    for (const auto& c : cases) {
        recorder->clear();
        setOptions({.autoRename = true, .autoMove = true, .format = "Moved", .moveFolder = c.setting});
        const QString src = png("src.png");
        processor.processScreenshotInfo(shot(src));
        // The rename still happens, in place in the source folder.
        EXPECT_TRUE(QFile::exists(folder + "/Moved.png")) << qPrintable(c.logLine);
        QFile::remove(folder + "/Moved.png");
        bool found = false;
        for (const QString& line : logged())
            found = found || line.startsWith(c.logLine);
        EXPECT_TRUE(found) << qPrintable(c.logLine) << "\n" << qPrintable(logged().join('\n'));
    }
    // The file that was in the way is never replaced.
    EXPECT_EQ(readFile(notAFolder), "x");
}

TEST_F(ProcessorTest, RecentResultsAreSkippedAndExpireOnlyWhenWalkedPast)
{
    setOptions({.autoRename = true, .format = "Result"});
    const QString src = png("first.png");
    // The rename is recorded with its time taken from the fixed clock.
    processor.processScreenshotInfo(shot(src));
    const QString result = folder + "/Result.png";
    ASSERT_TRUE(QFile::exists(result));
    ASSERT_EQ(processor.recentRenames().size(), 1);

    // The watcher reports the result as a new screenshot: skipped, however old the entry.
    clock = clock.addSecs(60);
    recorder->clear();
    processor.processScreenshotInfo(shot(result));
    EXPECT_TRUE(QFile::exists(result));
    EXPECT_TRUE(loggedLine("    Skipping screenshot " + result + " because it is the result of a recent renaming action"));
    // Skipping a result does not remove its entry.
    EXPECT_EQ(processor.recentRenames().size(), 1);

    // Another file within 10 seconds of a fresh entry keeps it; one later removes it.
    processor.setRecentRenames({RecentRename{"/elsewhere/old.png", clock.addSecs(-5)}});
    // Five seconds old, so the entry stays; second.png becomes Result 1 and its entry is added at
    // the end.
    processor.processScreenshotInfo(shot(png("second.png")));
    ASSERT_EQ(processor.recentRenames().size(), 2);
    EXPECT_EQ(processor.recentRenames().at(0).path, "/elsewhere/old.png");
    // The old entry is now eleven seconds old, so processing third.png drops it. Only the two
    // fresh Result entries remain.
    clock = clock.addSecs(6);
    processor.processScreenshotInfo(shot(png("third.png")));
    const QList<RecentRename> left = processor.recentRenames();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left.at(0).path, folder + "/Result 1.png");
    EXPECT_EQ(left.at(1).path, folder + "/Result 2.png");
}

// The screenshot's own folder named by another path: a symbolic link to it, "/." or "//".
// Its own name is no collision and the result is known again however its path is spelled,
// so a screenshot is never renamed over and over into its own folder.
TEST_F(ProcessorTest, OwnFolderByAnotherPathIsTheOwnFolder)
{
    const QString link = makeTempDir("links") + "/shots-link";
    ASSERT_TRUE(QFile::link(folder, link));
    const qsizetype slash = folder.lastIndexOf('/');
    // Four spellings of the source folder: the link, the link with a trailing slash, the folder
    // plus "/.", and the folder with its last slash doubled.
    const QString spellings[] = {link, link + "/", folder + "/.", folder.left(slash) + "//" + folder.mid(slash + 1)};
    for (const QString& spelling : spellings) {
        processor.setRecentRenames({});
        setOptions({.autoMove = true, .moveFolder = spelling});
        const QString src = png("Screen Shot 1.png");
        processor.processScreenshotInfo(shot(src));
        // Nothing is moved or copied. The only file is the screenshot under its own name, and it
        // is recorded.
        EXPECT_EQ(folderEntries(folder), QStringList({"Screen Shot 1.png"})) << qPrintable(spelling);
        ASSERT_EQ(processor.recentRenames().size(), 1);
        EXPECT_EQ(processor.recentRenames().at(0).path, src) << qPrintable(spelling);
        QFile::remove(src);
    }

    // Renamed into the folder through the link: the result reported by its own path is skipped.
    setOptions({.autoRename = true, .autoMove = true, .format = "Result", .moveFolder = link});
    processor.setRecentRenames({});
    processor.processScreenshotInfo(shot(png("shot.png")));
    ASSERT_EQ(folderEntries(folder), QStringList({"Result.png"}));
    recorder->clear();
    // The result is reported through the link path and still matches its entry, so it is skipped.
    processor.processScreenshotInfo(shot(link + "/Result.png"));
    EXPECT_EQ(folderEntries(folder), QStringList({"Result.png"}));
    EXPECT_TRUE(loggedLine("    Skipping screenshot " + link + "/Result.png because it is the result of a recent renaming action"));

    // Another folder reached through a link: the result is recognised by its real path too.
    const QString elsewhereLink = makeTempDir("links") + "/dest-link";
    ASSERT_TRUE(QFile::link(other, elsewhereLink));
    setOptions({.autoRename = true, .autoMove = true, .format = "Moved", .moveFolder = elsewhereLink});
    processor.processScreenshotInfo(shot(png("next.png")));
    ASSERT_EQ(folderEntries(other), QStringList({"Moved.png"}));
    recorder->clear();
    // The file was moved through a link but is reported by its real path, and it is still
    // recognised.
    processor.processScreenshotInfo(shot(other + "/Moved.png"));
    EXPECT_EQ(folderEntries(other), QStringList({"Moved.png"}));
    EXPECT_TRUE(loggedLine("    Skipping screenshot " + other + "/Moved.png because it is the result of a recent renaming action"));
}

TEST_F(ProcessorTest, WindowWantedGetsTheProposalWithoutSuffixAndTheFileIsUntouched)
{
    setOptions({.showWindow = true, .autoRename = true, .autoMove = true, .format = "Proposed", .moveFolder = other});
    ASSERT_TRUE(writeFile(other + "/Proposed.png", "taken"));
    const QString src = png("shot.png");
    // With the window on, the proposal has no collision suffix even though Proposed.png exists.
    // Nothing is moved and no rename is recorded.
    processor.processScreenshotInfo(shot(src));
    const auto posted = handOff.takeAll();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted.at(0)->fileURL(), fileURL(src));
    EXPECT_EQ(posted.at(0)->targetFilePath(), other + "/Proposed.png");
    EXPECT_TRUE(QFile::exists(src));
    EXPECT_EQ(readFile(other + "/Proposed.png"), "taken");
    EXPECT_TRUE(loggedLine("Sending " + src + " to Tallywick app as " + other + "/Proposed.png"));
    EXPECT_TRUE(processor.recentRenames().isEmpty());
}

TEST_F(ProcessorTest, OpenWithOnlyOpensTheFileInPlace)
{
    // A desktop entry whose program copies the file it is given, so the opening is visible.
    const QString copy = other + "/opened-copy.png";
    const QString apps = QDir::homePath() + "/.local/share/applications";
    ASSERT_TRUE(writeFile(apps + "/tw-test-opener.desktop",
                          "[Desktop Entry]\nType=Application\nName=Opener\nExec=/bin/cp %f " + copy.toUtf8() + "\n"));
    // The identifier is the desktop file's name.
    setOptions({.openWith = true, .openWithIdentifier = "tw-test-opener.desktop"});
    const QString src = png("open me.png");
    processor.processScreenshotInfo(shot(src));
    EXPECT_TRUE(QFile::exists(src));
    // Opening in place records the screenshot under its own path.
    ASSERT_EQ(processor.recentRenames().size(), 1);
    EXPECT_EQ(processor.recentRenames().at(0).path, src);
    // cp makes the file before it has written it: wait for the whole copy.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(copy) && readFile(copy) == readFile(src); }));
    EXPECT_EQ(readFile(copy), readFile(src));
    EXPECT_TRUE(loggedLine("Opened " + src + " with app identifier tw-test-opener.desktop"));
    EXPECT_TRUE(handOff.takeAll().empty());

    // An app that cannot be found is logged; the screenshot was processed all the same.
    put(DefaultsKey::openWithBundleIdentifier, "tw-no-such-app.desktop");
    const QString second = png("second.png");
    processor.processScreenshotInfo(shot(second));
    EXPECT_TRUE(loggedLine("Could not find app for tw-no-such-app.desktop or launch it with the file"));
    // Recorded even though the app could not be found.
    EXPECT_EQ(processor.recentRenames().size(), 2);
}

TEST_F(ProcessorTest, TheTablesOpenWithDefaultOpensInTheSystemsImageViewer)
{
    // Two viewers that copy the file they are given; the user's mimeapps.list picks one.
    const QString apps = QDir::homePath() + "/.local/share/applications";
    // Writes a desktop entry whose program copies the file it is given to the copy path and lists
    // image/png among its types.
    auto viewer = [&](const QString& id, const QString& copy) {
        ASSERT_TRUE(writeFile(apps + "/" + id, "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/cp %f "
                                                   + copy.toUtf8() + "\nMimeType=image/gif;image/png;\n"));
    };
    viewer("tw-a-viewer.desktop", other + "/by-a.png");
    viewer("tw-chosen-viewer.desktop", other + "/by-chosen.png");
    const QString mimeapps = qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list";
    // The defaults list a desktop entry that is not installed first; the chosen viewer after it
    // must be used.
    ASSERT_TRUE(writeFile(mimeapps, "[Added Associations]\nimage/png=tw-a-viewer.desktop;\n"
                                    "[Default Applications]\nimage/png=tw-not-installed.desktop;tw-chosen-viewer.desktop;\n"));
    // The table's default open-with identifier, which names no app here.
    const QString preview = DefaultPreferenceValues().value(DefaultsKey::openWithBundleIdentifier).toString();
    ASSERT_FALSE(preview.isEmpty());

    // Through the pipeline, with the table's value stored: it is not touched.
    setOptions({.openWith = true, .openWithIdentifier = preview});
    const QString src = png("view me.png");
    processor.processScreenshotInfo(shot(src));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(other + "/by-chosen.png"); }));
    EXPECT_FALSE(QFile::exists(other + "/by-a.png"));
    EXPECT_TRUE(loggedLine("No app has the identifier " + preview + " here; opening " + src
                           + " with the default image viewer tw-chosen-viewer.desktop"))
        << logged().join('\n').toStdString();
    EXPECT_TRUE(loggedLine("Opened " + src + " with app identifier tw-chosen-viewer.desktop"));
    // The stored setting keeps the table's value; the viewer chosen as fallback is not saved.
    EXPECT_EQ(AppUserDefaults::sharedTallywickDefaults().stringForKey(DefaultsKey::openWithBundleIdentifier), preview);

    // Without a default of the user's, the first viewer that lists the type.
    QFile::remove(mimeapps);
    // Calling openURL directly takes the same fallback.
    EXPECT_TRUE(processor.openURL(fileURL(src), preview));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(other + "/by-a.png"); }));

    // Any other identifier that names nothing still fails.
    recorder->clear();
    EXPECT_FALSE(processor.openURL(fileURL(src), "org.example.Missing"));
    EXPECT_TRUE(loggedLine("Could not find app for org.example.Missing or launch it with the file"));
    // The desktop entries are removed so later tests do not find them.
    QFile::remove(apps + "/tw-a-viewer.desktop");
    QFile::remove(apps + "/tw-chosen-viewer.desktop");
}

TEST_F(ProcessorTest, OpenURLWithoutIdentifierUsesTheDefault)
{
    recorder->clear();
    // An empty identifier is treated as none, and this is logged.
    processor.openURL(fileURL(png("d.png")), QString());
    EXPECT_TRUE(loggedLine("A nil app bundle identifier was passed in. Will try to open with system default."));
}

} // namespace
