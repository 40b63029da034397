// The screenshot folder watcher on real folders: which entries count as new, when a file
// written in place is complete, the 30-second rule, start and stop with their errors, and
// what a failed listing keeps.
#include "agent/OVTWVnodeFolderWatcher.h"
#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "core/Processor.h"
#include "core/TallywickError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FileManager.h"
#include "platform/files/FileWriters.h"
#include "platform/dispatch/InotifyReactor.h"
#include "platform/images/ImageFileStructure.h"
#include "platform/base/Log.h"
#include "platform/base/PropertyList.h"
#include "platform/settings/Preferences.h"
#include "platform/system/SystemPaths.h"
#include "platform/dispatch/VnodeSource.h"
#include "support/DescriptorCounts.h"
#include "support/Gate.h"
#include "support/ImageFixtures.h"
#include "support/PipelineFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <iostream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using tw::test::inotifyWatchCount;
using tw::test::makeTempDir;
using tw::test::openDescriptorCount;
using tw::test::waitUntil;
using tw::test::writeFile;

namespace {

// A screenshot that reads whole, for files written in place: one that does not is waited for.
const QByteArray& screenshotBytes()
{
    // Built once and reused. A 32×20 PNG reads as a whole image at once, so files written with it
    // are not held back as incomplete.
    static const QByteArray bytes = tw::fixtures::encodeImage(tw::fixtures::quadrantsImage(QSize(32, 20)), "png");
    return bytes;
}

// Takes "Screenshot *.png" (or "*.jpg", as from a tool set to JPEG) for a screenshot; can hold a
// recognition until released.
class FakeRecognizer : public ScreenshotRecognizing {
public:
    explicit FakeRecognizer(QUrl folder) : m_folder(std::move(folder)) {}
    QUrl location() const override { return m_folder; }
    ScreenshotInfoPtr screenshotInfoForFileURL(const QUrl& url) const override
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_asked;
        }
        m_gate.pass();
        const QString name = url.fileName();
        // Anything not named "Screenshot …" with a .png or .jpg ending returns nullptr, which is
        // how the watcher is told that an entry is not a screenshot.
        if (!name.startsWith(QLatin1String("Screenshot "))
            || !(name.endsWith(QLatin1String(".png")) || name.endsWith(QLatin1String(".jpg"))))
            return nullptr;
        return std::make_shared<ScreenshotInfo>(url, false, 1);
    }
    void hold() { m_gate.hold(); }
    void release() { m_gate.release(); }
    int asked() const
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    QUrl m_folder;
    // These are mutable because screenshotInfoForFileURL is const but still counts calls and may
    // block on the gate.
    mutable std::mutex m_mutex;
    mutable tw::test::Gate m_gate;
    mutable int m_asked = 0;
};

// Records each screenshot handed on: its name, the queue label it arrived on, and its size on disk
// at that moment. The size is what shows that a file was handed on whole.
class RecordingProcessor : public ScreenshotProcessing {
public:
    void processScreenshotInfo(const ScreenshotInfoPtr& info) override
    {
        std::lock_guard lock(m_mutex);
        m_names << info->fileURL().fileName();
        m_labels << DispatchQueue::currentLabel();
        m_sizes << QFileInfo(info->fileURL().toLocalFile()).size();
    }
    // The size of each file as it was handed on.
    QList<qint64> sizes() const
    {
        std::lock_guard lock(m_mutex);
        return m_sizes;
    }
    QStringList names() const
    {
        std::lock_guard lock(m_mutex);
        return m_names;
    }
    QStringList labels() const
    {
        std::lock_guard lock(m_mutex);
        return m_labels;
    }
    // Copies the names under the lock just to count them, so it is safe to poll from waitUntil
    // while the watcher's queue appends.
    int size() const { return int(names().size()); }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_names.clear();
        m_labels.clear();
        m_sizes.clear();
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_names;
    QStringList m_labels;
    QList<qint64> m_sizes;
};

class VnodeFolderWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh folder. The level is raised to Verbose before the watcher is
        // made, so the watcher's "added:", "removed:" and skip lines reach the recorder.
        folder = makeTempDir(QStringLiteral("Screenshots"));
        logger = std::make_shared<RecordingLogger>();
        Log::addLogger(logger);
        savedLevel = Log::level();
        Log::setLevel(LogLevelVerbose);
        watcher = makeWatcher(folder);
    }
    void TearDown() override
    {
        // The watcher is declared last, so it is reset first here and would be destroyed first
        // anyway. That keeps the processor it refers to alive for as long as the watcher can call
        // it.
        watcher.reset();
        Log::setLevel(savedLevel);
        Log::removeLogger(logger);
        // Both failure switches are process-wide and are put back to normal for the next test,
        // even when a test ends early.
        VnodeSource::setCreationFailureForTesting(0);
        FileWriters::setLeasesUnavailableForTesting(false);
    }

    // Hands on to `pipeline`, or to the recording processor.
    std::unique_ptr<OVTWVnodeFolderWatcher> makeWatcher(const QString& location, ScreenshotProcessing* pipeline = nullptr)
    {
        // The watcher keeps a reference to the processor, so either the given pipeline or the
        // fixture's processor must outlive it.
        auto w = std::make_unique<OVTWVnodeFolderWatcher>(pipeline ? *pipeline : processor);
        // The watcher calls this factory when it needs a recogniser; recognizersMade counts the
        // calls, so tests can tell a new recogniser from a reused one. An empty location gives an
        // empty URL, modelling a recogniser with no folder.
        w->setRecognizerFactory([this, location] {
            ++recognizersMade;
            // The latest recogniser is kept in the fixture so tests can hold, release or observe
            // it.
            recognizer = std::make_shared<FakeRecognizer>(location.isEmpty() ? QUrl() : QUrl::fromLocalFile(location + "/"));
            return recognizer;
        });
        return w;
    }
    void start()
    {
        Error error;
        ASSERT_TRUE(watcher->startWatching(&error)) << error.description().toStdString();
    }
    // Lets late events arrive and the queue finish them before asserting on what came.
    void settle()
    {
        // The pause lets late inotify events arrive. The empty sync then acts as a barrier, so
        // that work already put on the watcher's queue has run before the caller asserts.
        QThread::msleep(150);
        watcher->queue().sync([] {});
    }
    bool logged(const QString& line)
    {
        Log::flush();
        return logger->contains(line);
    }
    QString path(const QString& name) const { return folder + "/" + name; }
    QStringList errorLines()
    {
        Log::flush();
        QStringList lines;
        // Only messages carrying the error bit count; the verbose "added"/"removed" traffic is
        // left out.
        for (const LogMessage& message : logger->messages())
            if (message.flag & LogFlagError)
                lines << message.message;
        return lines;
    }

    // Tests that loop over cases point this at a new folder each round, and path() follows it.
    QString folder;
    RecordingProcessor processor;
    std::shared_ptr<FakeRecognizer> recognizer;
    std::atomic<int> recognizersMade{0};
    std::shared_ptr<RecordingLogger> logger;
    quint32 savedLevel = 0;
    std::unique_ptr<OVTWVnodeFolderWatcher> watcher;
};

TEST_F(VnodeFolderWatcherTest, HandsOnNewScreenshotsOnly)
{
    writeFile(path("Screenshot there before.png"), screenshotBytes());
    writeFile(path("notes.txt"), "txt");
    start();
    // The two entries present at start form the baseline listing; later entries are judged against
    // it, so neither of these is handed on.
    EXPECT_EQ(watcher->previousFolderContents()->size(), 2);

    writeFile(path("Screenshot new.png"), screenshotBytes());
    ASSERT_TRUE(waitUntil([&] { return processor.size() == 1; }));
    writeFile(path("photo.jpg"), "jpg");
    // Waiting for the watcher's own log line, rather than sleeping, proves the event was handled
    // before the next step.
    ASSERT_TRUE(waitUntil([&] { return logged("  added: 'photo.jpg'"); }));
    QFile::remove(path("notes.txt"));
    ASSERT_TRUE(waitUntil([&] { return logged("removed: 'notes.txt'"); }));
    settle();

    EXPECT_EQ(processor.names(), QStringList{"Screenshot new.png"});
    EXPECT_EQ(processor.labels(), QStringList{"com.obrenvale.Tallywick.OVTWVnodeFolderWatcher"});
    EXPECT_TRUE(logged("  added: 'Screenshot new.png'"));
    // The " *** name ***" line appears for the new screenshot but not for photo.jpg, which the
    // recogniser rejects.
    EXPECT_TRUE(logged(" *** Screenshot new.png ***"));
    EXPECT_FALSE(logged(" *** photo.jpg ***"));
}

TEST_F(VnodeFolderWatcherTest, HiddenNameThenRenameIsHandedOnOnce)
{
    start();
    // A dot-name like the one the screenshot tool writes first; hidden entries are never treated
    // as new.
    const QString hidden = path(".Screenshot 2026-12-15 at 10.00.00.png-Xa81");
    {
        QFile f(hidden);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 20 flushed chunks of 4096 bytes give the watcher many write events on the hidden name,
        // none of which may hand it on.
        for (int i = 0; i < 20; ++i) {
            f.write(QByteArray(4096, 'p'));
            f.flush();
        }
    }
    settle();
    EXPECT_EQ(processor.size(), 0);
    ASSERT_TRUE(QFile::rename(hidden, path("Screenshot 2026-12-15 at 10.00.00.png")));
    ASSERT_TRUE(waitUntil([&] { return processor.size() == 1; }));
    ::chmod(QFile::encodeName(path("Screenshot 2026-12-15 at 10.00.00.png")).constData(), 0600);
    // The unrelated file is a marker: once its "added" line is logged, every earlier event, the
    // chmod included, has been handled.
    writeFile(path("unrelated.txt"), "later event");
    ASSERT_TRUE(waitUntil([&] { return logged("  added: 'unrelated.txt'"); }));
    settle();
    EXPECT_EQ(processor.names(), QStringList{"Screenshot 2026-12-15 at 10.00.00.png"});
    for (const QString& text : logger->texts())
        EXPECT_FALSE(text.contains(".Screenshot")) << "hidden entries are never listed: " << text.toStdString();
}

// A file made under its final name (a copy from a slow source, a download) is handed on once
// its writer closed it; where nobody can tell that it is still open for writing, once it
// stopped changing for the settle time. Never half written.
TEST_F(VnodeFolderWatcherTest, AFileWrittenInPlaceIsHandedOnOnlyWhenComplete)
{
    using namespace std::chrono_literals;
    const QByteArray bytes = tw::fixtures::encodeImage(tw::fixtures::screenshotLikeImage(QSize(320, 200)), "png");
    const QString name = QStringLiteral("Screenshot slow.png");
    // Atomic because the watcher's clock function reads it on its queue while the writing
    // callbacks change it on the test thread.
    std::atomic<qint64> clockOffset{0}; // seconds added to the watcher's clock
    struct Case {
        const char* name;
        std::chrono::milliseconds settleTime;
        // Writes `file` (in the watched folder) and leaves it as the case ends; `outside` is
        // a folder beside it.
        std::function<void(const QString& file, const QString& outside)> write;
        bool handedOn;
        bool leasesUnavailable = false; // as on a file system without leases
    };
    // Where the settle time is an hour, settling cannot be what hands the file on, so a hand-off
    // there proves that a close or a rename was seen.
    const Case cases[] = {
        {"closed at once: no wait for the settle time", 1h,
         [&](const QString& file, const QString&) { ASSERT_TRUE(writeFile(file, bytes)); }, true},
        {"growing for longer than the settle time, then closed an hour later by the clock", 600ms,
         [&](const QString& file, const QString&) {
             // The callback runs after each piece, with the number of pieces written so far, so 8
             // is the last. Each earlier call checks that nothing was handed on while the file
             // grew.
             ASSERT_TRUE(tw::test::writeSlowly(file, bytes, 8, 100, [&](int written) {
                 EXPECT_EQ(processor.size(), 0) << "handed on while growing, after piece " << written;
                 if (written == 8)
                     clockOffset = 3600; // the rule counts from its arrival, not from now
             }));
         },
         true},
        {"held open, unchanged for thrice the settle time: waits for the close", 300ms,
         [&](const QString& file, const QString&) {
             // Three pieces with long pauses leave the file unchanged for well over the 300 ms
             // settle time, yet it must not be handed on while its writer holds it open.
             ASSERT_TRUE(tw::test::writeSlowly(file, bytes, 3, 900, [&](int written) {
                 EXPECT_EQ(processor.size(), 0) << "handed on while its writer holds it, after piece " << written;
             }));
         },
         true},
        {"held open where writers cannot be told: settles", 300ms,
         [&](const QString& file, const QString&) {
             // With leases reported unavailable, the watcher cannot tell that the file is still
             // held. After the second piece the file must be handed on within 5 s, before this
             // writer has closed it.
             ASSERT_TRUE(tw::test::writeSlowly(file, bytes, 2, 50, [&](int written) {
                 if (written == 2) {
                     EXPECT_TRUE(waitUntil([&] { return processor.size() == 1; }, 5000)) << "the writer still holds it";
                 }
             }));
         },
         true, true},
        {"renamed in while its writer still holds it: no wait", 1h,
         [&](const QString& file, const QString& outside) {
             // Written outside and moved in while still open. The rename into the folder marks it
             // complete, so it is handed on at once despite the hour-long settle time.
             const QString staged = outside + "/" + name;
             ASSERT_TRUE(tw::test::writeSlowly(staged, bytes, 1, 0, [&](int) {
                 ASSERT_TRUE(QFile::rename(staged, file));
                 EXPECT_TRUE(waitUntil([&] { return processor.size() == 1; }));
             }));
         },
         true},
        {"deleted before it is complete", 1h,
         [&](const QString& file, const QString&) {
             ASSERT_TRUE(tw::test::writeSlowly(file, bytes, 2, 100, [&](int written) {
                 if (written == 1) {
                     // Removed after the first piece; the later writes go to the unlinked file,
                     // and nothing is handed on.
                     ASSERT_TRUE(QFile::remove(file));
                 }
             }));
         },
         false},
        {"renamed away before it is complete", 1h,
         [&](const QString& file, const QString& outside) {
             ASSERT_TRUE(tw::test::writeSlowly(file, bytes, 2, 100, [&](int written) {
                 if (written == 1) {
                     // Moved out of the folder after the first piece, so the watched name no
                     // longer exists and nothing is handed on.
                     ASSERT_TRUE(QFile::rename(file, outside + "/" + name));
                 }
             }));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder and watcher per case, so that events of one case cannot reach the next.
        folder = makeTempDir(QStringLiteral("Screenshots"));
        const QString outside = makeTempDir(QStringLiteral("outside"));
        processor.clear();
        logger->clear();
        clockOffset = 0;
        watcher = makeWatcher(folder);
        watcher->setSettleTime(c.settleTime);
        // The lambda reads clockOffset by reference, so a case can move the watcher's clock while
        // it runs.
        watcher->setClock([&] { return QDateTime::currentDateTimeUtc().addSecs(clockOffset); });
        // Set before start() so the watcher sees the case's lease setting for the whole case.
        FileWriters::setLeasesUnavailableForTesting(c.leasesUnavailable);
        start();
        c.write(path(name), outside);
        if (c.handedOn) {
            EXPECT_TRUE(waitUntil([&] { return processor.size() >= 1; }));
        }
        settle();
        EXPECT_EQ(processor.names(), c.handedOn ? QStringList{name} : QStringList());
        if (c.handedOn) {
            // The recorded size equals the full encoding, so the file was not handed on
            // part-written.
            EXPECT_EQ(processor.sizes(), QList<qint64>{bytes.size()}) << "handed on whole";
        }
        EXPECT_EQ(errorLines(), QStringList());
        watcher.reset();
        FileWriters::setLeasesUnavailableForTesting(false);
    }
}

// Writers that close a screenshot before it is whole: ImageMagick makes the file, closes it
// empty and opens it again to write; others close it half written and append later. Each is
// converted by the real pipeline once whole. One that never reads whole is handed on as it is,
// with an error line, only when it has stayed unchanged with no writer for the settle time.
TEST_F(VnodeFolderWatcherTest, AScreenshotClosedBeforeItIsWholeIsFiledOnceWhole)
{
    using namespace std::chrono_literals;
    const QImage image = tw::fixtures::screenshotLikeImage(QSize(640, 400));
    const QString baseName = QStringLiteral("Screenshot 2026-12-15 at 18.00.00");
    std::atomic<qint64> clockOffset{0}; // seconds added to the watcher's clock
    QByteArray bytes;                   // the screenshot of the case, in its type

    // The program counts as ImageMagick only if its -version output says so; otherwise the path is
    // cleared and the case that needs it is skipped at the loop.
    QString imageMagick = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (!imageMagick.isEmpty()) {
        QProcess version;
        version.start(imageMagick, {QStringLiteral("-version")});
        if (!version.waitForFinished(10000) || !version.readAllStandardOutput().contains("Version: ImageMagick"))
            imageMagick.clear();
    }

    // The first part is written and the file closed; after the pause it is opened again and
    // the rest appended. `whilePaused` runs once the watcher has seen the close.
    const auto inTwoOpens = [&](const QString& file, qsizetype first, std::chrono::milliseconds pause,
                                const std::function<void()>& whilePaused = {}) {
        // The file is closed after the first part (0 bytes makes an empty file), then reopened for
        // append. QFile closes it again when the lambda ends.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes.left(first)), first);
        f.close();
        if (whilePaused) {
            // Waiting for the watcher's "Waiting for …" line ensures it has already judged the
            // closed file incomplete before whilePaused changes anything.
            ASSERT_TRUE(waitUntil([&] { return logged("Waiting for " + QFileInfo(file).fileName()
                                                      + ": it does not read as a whole image yet"); }));
            whilePaused();
        }
        std::this_thread::sleep_for(pause);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        ASSERT_EQ(f.write(bytes.mid(first)), bytes.size() - first);
    };
    struct Case {
        const char* name;
        std::function<void(const QString& file)> write;
        bool filed;
        // Well above every writer's pause, so that a slow test thread cannot look like the end.
        std::chrono::milliseconds settleTime = 1s;
        const char* type = "png"; // the screenshot's; a PNG is converted to JPEG, a JPEG to PNG
        bool renameOnly = false;  // renamed by the template, not converted
        bool needsImageMagick = false;
    };
    const Case cases[] = {
        {"ImageMagick's convert writes it",
         [&](const QString& file) {
             const QString source = makeTempDir(QStringLiteral("outside")) + "/source.bmp";
             ASSERT_TRUE(tw::fixtures::writeImage(image, source, "bmp"));
             QProcess convert;
             // The "png:" prefix makes convert write PNG whatever the target name, with the
             // writing pattern the test's leading comment describes.
             convert.start(imageMagick, {source, QStringLiteral("png:") + file});
             ASSERT_TRUE(convert.waitForFinished(30000));
             ASSERT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
         },
         true, 1s, "png", false, true},
        {"made empty, closed, written after 50 ms", [&](const QString& file) { inTwoOpens(file, 0, 50ms); }, true},
        {"made empty, closed, written after 400 ms", [&](const QString& file) { inTwoOpens(file, 0, 400ms); }, true, 3s},
        {"closed half written, appended to after 50 ms",
         [&](const QString& file) { inTwoOpens(file, bytes.size() / 2, 50ms); }, true},
        {"closed half written, appended to after 400 ms",
         [&](const QString& file) { inTwoOpens(file, bytes.size() / 2, 400ms); }, true, 3s},
        {"a JPEG closed half written, appended to after 50 ms",
         [&](const QString& file) { inTwoOpens(file, bytes.size() / 2, 50ms); }, true, 1s, "jpg"},
        {"made empty, written after 400 ms, by when the clock is an hour on",
         [&](const QString& file) {
             // The 30-second rule counts from its arrival, not from its second close.
             inTwoOpens(file, 0, 400ms, [&] { clockOffset = 3600; });
         },
         true, 3s},
        {"closed empty and never written", [&](const QString& file) { ASSERT_TRUE(writeFile(file, QByteArray())); }, false},
        {"closed empty and never written, renamed only",
         [&](const QString& file) { ASSERT_TRUE(writeFile(file, QByteArray())); }, false, 1s, "png", true},
        {"closed half written while another writer holds it for longer than the settle time",
         [&](const QString& file) {
             // holder stays open, truncated, for the whole lambda, longer than the 1 s settle
             // time. f appends half the image and closes. While holder is open, no "not whole"
             // error may appear; once the lambda returns and holder closes, the half file is
             // handled as it is.
             QFile holder(file);
             ASSERT_TRUE(holder.open(QIODevice::WriteOnly | QIODevice::Truncate));
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
             ASSERT_EQ(f.write(bytes.left(bytes.size() / 2)), bytes.size() / 2);
             f.close();
             std::this_thread::sleep_for(3s);
             watcher->queue().sync([] {});
             EXPECT_EQ(errorLines(), QStringList()) << "handed on while another writer holds it";
         },
         false},
    };
    // The real processor receives the hand-off, so filing means an actual conversion and removal
    // of the original.
    Processor pipeline;
    pipeline.setAutomaticProcessingEnabled(true);
    AppUserDefaults& settings = AppUserDefaults::sharedTallywickDefaults();
    // Every action except reformatting is switched off. These keys are written into the shared
    // defaults and removed after the loop.
    const QVariantMap options{{DefaultsKey::showTallywickWindow, false}, {DefaultsKey::autoRename, false},
                              {DefaultsKey::autoMove, false},           {DefaultsKey::openWith, false},
                              {DefaultsKey::autoReformat, true},        {DefaultsKey::autoReformatExtension, QStringLiteral("jpg")},
                              {DefaultsKey::moveConvertedFilesToTrash, false}};
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        settings.setObject(it.value(), it.key());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsImageMagick && imageMagick.isEmpty()) {
            std::cerr << "ImageMagick's convert is not installed: \"" << c.name << "\" is left out\n";
            continue;
        }
        // A PNG screenshot is filed as JPEG and a JPEG one as PNG. renameOnly swaps reformatting
        // for renaming.
        const bool jpeg = qstrcmp(c.type, "jpg") == 0;
        const QString filedType = jpeg ? QStringLiteral("png") : QStringLiteral("jpg");
        settings.setBool(c.renameOnly, DefaultsKey::autoRename);
        settings.setBool(!c.renameOnly, DefaultsKey::autoReformat);
        settings.setObject(filedType, DefaultsKey::autoReformatExtension);
        bytes = tw::fixtures::encodeImage(image, jpeg ? "jpeg" : "png");
        const QString name = baseName + "." + QString::fromLatin1(c.type);
        const QString filedName = baseName + "." + filedType;

        folder = makeTempDir(QStringLiteral("Screenshots"));
        logger->clear();
        clockOffset = 0;
        watcher = makeWatcher(folder, &pipeline);
        watcher->setSettleTime(c.settleTime);
        watcher->setClock([&] { return QDateTime::currentDateTimeUtc().addSecs(clockOffset); });
        start();
        const QString original = path(name);
        c.write(original);
        // The bytes as the writers left them; an unfiled file must still hold exactly these.
        const QByteArray left = tw::test::readFile(original); // as its writers left it
        const auto count = [&](const QString& start) {
            const QStringList lines = errorLines();
            return std::count_if(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(start); });
        };
        const QString notWhole = original + " does not read as a whole image; it is handled as it is";
        const QString failed = "Could not auto process " + original + ".  Error: ";
        if (c.filed) {
            // Filed means the converted file exists and the original has gone, both within 10 s.
            EXPECT_TRUE(waitUntil([&] { return QFile::exists(path(filedName)) && !QFile::exists(original); }, 10000))
                << tw::test::folderEntries(folder).join(", ").toStdString();
            QImageReader reader(path(filedName));
            EXPECT_EQ(reader.format(), jpeg ? QByteArray("png") : QByteArray("jpeg"));
            const QImage filed = reader.read();
            EXPECT_EQ(filed.size(), image.size()) << "filed whole";
            if (jpeg) {
                // PNG is lossless, so a JPEG filed as PNG must match the decoded JPEG pixel for
                // pixel, proving the conversion read the whole file. A PNG filed as JPEG is lossy,
                // so only its size is checked.
                EXPECT_EQ(filed.convertToFormat(QImage::Format_RGB32),
                          QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32))
                    << "filed from the whole file";
            }
            EXPECT_EQ(errorLines(), QStringList());
        } else {
            // The waits show that each error line arrives; after settle, the exact counts show
            // that neither repeats.
            EXPECT_TRUE(waitUntil([&] { return count(notWhole) > 0; }, 10000)) << errorLines().join("\n").toStdString();
            if (!c.renameOnly) {
                EXPECT_TRUE(waitUntil([&] { return count(failed) > 0; }, 10000)) << errorLines().join("\n").toStdString();
            }
            settle();
            EXPECT_EQ(count(notWhole), 1) << errorLines().join("\n").toStdString();
            EXPECT_EQ(count(failed), c.renameOnly ? 0 : 1) << errorLines().join("\n").toStdString();
            EXPECT_FALSE(QFile::exists(path(filedName)));
            if (c.renameOnly) {
                // Renamed by the template, its bytes as they were.
                const QStringList entries = tw::test::folderEntries(folder);
                // A single entry: the renamed file, the original name no longer present.
                ASSERT_EQ(entries.size(), 1);
                EXPECT_EQ(tw::test::readFile(path(entries.first())), left);
            } else {
                EXPECT_EQ(tw::test::readFile(original), left) << "kept as it is";
            }
        }
        watcher.reset();
    }
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        settings.removeObjectForKey(it.key());
}

TEST_F(VnodeFolderWatcherTest, HundredScreenshotsAtOnceAreEachHandedOnOnce)
{
    start();
    QStringList expected;
    for (int i = 0; i < 100; ++i) {
        // Minutes are i/60 and seconds i%60, two digits with leading zeros, so i = 75 gives
        // "10.01.15". Each of the 100 names is distinct.
        const QString name = QStringLiteral("Screenshot 2026-12-15 at 10.%1.%2.png").arg(i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
        // All files are first written under hidden names, then renamed in a second loop, so the
        // renames arrive as one burst.
        writeFile(path("." + name + "-tmp"), "png");
        expected << name;
    }
    for (const QString& name : expected)
        ASSERT_TRUE(QFile::rename(path("." + name + "-tmp"), path(name)));
    ASSERT_TRUE(waitUntil([&] { return processor.size() >= 100; }, 10000)) << processor.size();
    settle();
    QStringList got = processor.names();
    got.sort();
    expected.sort();
    // Compared sorted, since hand-off order is not asserted. A file handed on twice would make the
    // lists differ.
    EXPECT_EQ(got, expected);
}

// Counts the watcher's looks at whether a file is whole, by name; each look takes `cost` of the
// watcher's clock (a fake one) before it looks for real. `block` holds the looks until released.
class CostlyLooks {
public:
    // Holds a reference to the clock atomic, which must outlive this object. Each look adds costMs
    // to it, modelling a slow look on the watcher's fake clock.
    explicit CostlyLooks(std::atomic<qint64>& clockMs, qint64 costMs = 0) : m_clockMs(clockMs), m_costMs(costMs) {}
    OVTWVnodeFolderWatcher::WholeFileLook look()
    {
        // The returned function captures this, so it may only be called while this object exists.
        return [this](const QString& path) {
            {
                std::lock_guard lock(m_mutex);
                // The look is counted before the gate, so a blocked look already shows in total().
                ++m_looks[QFileInfo(path).fileName()];
            }
            m_gate.pass();
            m_clockMs += m_costMs;
            // After the counting and the delay, the real structural check gives the answer.
            return ImageFileStructure::isWhole(path);
        };
    }
    int of(const QString& name) const
    {
        std::lock_guard lock(m_mutex);
        // value() gives 0 for a name never looked at.
        return m_looks.value(name);
    }
    int total() const
    {
        std::lock_guard lock(m_mutex);
        int sum = 0;
        for (int n : m_looks)
            sum += n;
        return sum;
    }
    void block() { m_gate.hold(); }
    void release() { m_gate.release(); }

private:
    std::atomic<qint64>& m_clockMs;
    const qint64 m_costMs;
    mutable std::mutex m_mutex;
    QHash<QString, int> m_looks;
    tw::test::Gate m_gate;
};

QString burstName(int i)
{
    // Same naming scheme as the hundred-file test: i/60 minutes and i%60 seconds, two digits each.
    return QStringLiteral("Screenshot 2026-12-15 at 10.%1.%2.png").arg(i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
}

// Returns once the process's inotify reader has taken every event the kernel has queued.
void waitUntilEventsAreRead()
{
    const int inotify = InotifyReactor::shared().inotifyDescriptor();
    ASSERT_TRUE(waitUntil([inotify] {
        int unread = 0;
        // FIONREAD on an inotify descriptor gives the bytes of events still unread; 0 means the
        // reader has taken everything queued.
        return ::ioctl(inotify, FIONREAD, &unread) == 0 && unread == 0;
    }));
    QThread::msleep(50); // the reader hands what it read to the sources
}

// Screenshots copied in at once under their final names, each closed as it is written, while
// the queue is busy and each look at whether a file is whole takes a second: every one is
// handed on, as the 30-second rule counts from its own event and not from its turn.
TEST_F(VnodeFolderWatcherTest, ABurstOfClosedFilesIsHandedOnAsOfEachOnesArrival)
{
    // The fake clock starts at real time in milliseconds, so files just written count as young.
    std::atomic<qint64> clockMs{QDateTime::currentMSecsSinceEpoch()};
    // Each look costs 1000 ms, so 200 looks move the clock by 200 s, far past 30 s. If the rule
    // counted from each file's turn, later files would be skipped.
    CostlyLooks looks(clockMs, 1000);
    watcher->setClock([&] { return QDateTime::fromMSecsSinceEpoch(clockMs, Qt::UTC); });
    watcher->setWholeFileLook(looks.look());
    // An hour of settle time means only the observed closes can hand the files on.
    watcher->setSettleTime(std::chrono::hours(1));
    start();
    tw::test::Gate busy; // the queue at work on something else while the burst comes
    busy.hold();
    // The queue is blocked on this gate until every event has been read, so the whole burst waits
    // behind it.
    watcher->queue().async([&] { busy.pass(); });
    QStringList expected;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(writeFile(path(burstName(i)), screenshotBytes()));
        expected << burstName(i);
    }
    waitUntilEventsAreRead();
    busy.release();
    ASSERT_TRUE(waitUntil([&] { return processor.size() >= 200; }, 20000)) << processor.size();
    settle();
    QStringList got = processor.names();
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(logged("Skipping because"));
    // 200 files, one look each: no file is looked at twice after waiting in the backlog.
    EXPECT_EQ(looks.total(), 200) << "one look each";
}

// A writer that closes a file again and again without writing: the file is looked at once
// until it changes. Closed half written, it waits; once whole it is handed on. One that never
// changes again is handed on as it is at the settle time, with its error line, and no new look.
TEST_F(VnodeFolderWatcherTest, AFileClosedAgainUnchangedIsNotLookedAtAgain)
{
    using namespace std::chrono_literals;
    const QByteArray bytes = tw::fixtures::encodeImage(tw::fixtures::screenshotLikeImage(QSize(320, 200)), "png");
    // Each round opens the file for append and lets QFile close it unwritten, giving a close event
    // with no change.
    const auto closeAgain = [](const QString& file, int times) {
        for (int i = 0; i < times; ++i) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        }
    };
    for (const bool completed : {true, false}) {
        SCOPED_TRACE(completed ? "written whole at last" : "never written whole");
        folder = makeTempDir(QStringLiteral("Screenshots"));
        processor.clear();
        logger->clear();
        std::atomic<qint64> clockMs{QDateTime::currentMSecsSinceEpoch()};
        CostlyLooks looks(clockMs);
        watcher = makeWatcher(folder);
        watcher->setWholeFileLook(looks.look());
        // With an hour of settle time, only the completing append can hand the file on. With 3 s,
        // the unchanged half file is handed on as it is.
        watcher->setSettleTime(completed ? 1h : 3s);
        start();
        const QString name = QStringLiteral("Screenshot closed again.png");
        ASSERT_TRUE(writeFile(path(name), bytes.left(bytes.size() / 2)));
        // Half an image closed: one look, judged not whole.
        ASSERT_TRUE(waitUntil([&] { return looks.of(name) == 1; }));
        closeAgain(path(name), 20);
        settle();
        // Twenty more closes without a change bring no further look.
        EXPECT_EQ(looks.of(name), 1);
        EXPECT_EQ(processor.size(), 0);
        if (completed) {
            QFile f(path(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
            ASSERT_EQ(f.write(bytes.mid(bytes.size() / 2)), bytes.size() - bytes.size() / 2);
            f.close();
            ASSERT_TRUE(waitUntil([&] { return processor.size() == 1; }));
            // The append changed the file, so it is looked at once more, found whole, and handed
            // on at full size.
            EXPECT_EQ(looks.of(name), 2);
            EXPECT_EQ(processor.sizes(), QList<qint64>{bytes.size()});
            EXPECT_EQ(errorLines(), QStringList());
        } else {
            ASSERT_TRUE(waitUntil([&] { return processor.size() == 1; }, 5000));
            // Handed on at the settle time without a new look, with exactly one error line.
            EXPECT_EQ(looks.of(name), 1);
            EXPECT_EQ(errorLines(), QStringList{path(name) + " does not read as a whole image; it is handled as it is"});
        }
        watcher.reset();
    }
}

// A stop while the queue works through a backlog: the look under way ends, and nothing is
// looked at or handed on after it; the files stay where they are.
TEST_F(VnodeFolderWatcherTest, AStopEndsTheBacklogAtTheNextFile)
{
    std::atomic<qint64> clockMs{QDateTime::currentMSecsSinceEpoch()};
    CostlyLooks looks(clockMs);
    watcher->setWholeFileLook(looks.look());
    watcher->setSettleTime(std::chrono::hours(1));
    start();
    // Blocks every look, so the first file's look holds the queue while the rest of the burst
    // waits behind it.
    looks.block();
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(writeFile(path(burstName(i)), screenshotBytes()));
    ASSERT_TRUE(waitUntil([&] { return looks.total() == 1; }));
    // The stop comes while that one look is blocked; after release, no other file may be looked at
    // or handed on.
    ASSERT_TRUE(watcher->stopWatching());
    looks.release();
    watcher->queue().sync([] {});
    settle();
    EXPECT_EQ(looks.total(), 1);
    EXPECT_EQ(processor.size(), 0);
    EXPECT_EQ(tw::test::folderEntries(folder).size(), 50) << "left where they are";
}

TEST_F(VnodeFolderWatcherTest, ThirtySecondRuleOnTheCreationDate)
{
    // A fixed clock makes each creation date's age exact.
    const QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0), Qt::UTC);
    watcher->setClock([now] { return now; });
    struct Case {
        const char* name;
        std::optional<double> ageSeconds; // nullopt: the record has no creation date
        bool handedOn;
        const char* skipLine;
    };
    const Case cases[] = {
        {"just now", 0.0, true, nullptr},
        {"almost thirty", 29.9, true, nullptr},
        {"exactly thirty", 30.0, false, "    Skipping because exactly thirty.png was created 30 seconds ago, not within the last 30 seconds\n"},
        {"an hour", 3600.7, false, "    Skipping because an hour.png was created 3600 seconds ago, not within the last 30 seconds\n"},
        {"in the future", -5.0, true, nullptr},
        {"no date", std::nullopt, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name) + ".png";
        QVariantMap attributes;
        if (c.ageSeconds)
            attributes.insert(NSFileCreationDate, now.addMSecs(qint64(-*c.ageSeconds * 1000)));
        const ScreenshotInfoPtr info = ScreenshotInfo::fromNotificationDictionary(
            {{ScreenshotKey::filePath, path(name)}, {ScreenshotKey::fileAttributes, attributes}});
        ASSERT_TRUE(info);
        // processScreenshotInfo is called directly on the watcher's queue, bypassing folder
        // events.
        watcher->queue().sync([&] { watcher->processScreenshotInfo(info); });
        // From the table: ages below 30 s, future dates and a missing date are handed on. Exactly
        // 30 s is skipped. 3600.7 s is reported as 3600, so the logged age drops the fraction.
        EXPECT_EQ(processor.names().contains(name), c.handedOn);
        if (c.skipLine) {
            EXPECT_TRUE(logged(QString::fromUtf8(c.skipLine)));
        }
    }
}

TEST_F(VnodeFolderWatcherTest, ScreenshotFromAnHourAgoArrivingNowIsSkipped)
{
    // The clock runs an hour ahead, so a file created now looks an hour old.
    watcher->setClock([] { return QDateTime::currentDateTimeUtc().addSecs(3600); });
    start();
    writeFile(path("Screenshot late.png"), screenshotBytes());
    ASSERT_TRUE(waitUntil([&] { return logged(" *** Screenshot late.png ***"); }));
    settle();
    EXPECT_EQ(processor.size(), 0);
    const QStringList texts = logger->texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
        // Only the leading "3" is fixed, because the exact number of seconds depends on timing.
        return t.startsWith("    Skipping because Screenshot late.png was created 3")
            && t.endsWith(" seconds ago, not within the last 30 seconds\n");
    }));
}

TEST_F(VnodeFolderWatcherTest, StartFailuresAreThePosixError)
{
    struct Case {
        const char* name;
        QString location; // empty: the recogniser has no folder
        QString loggedFolder;
    };
    // A path inside the temporary folder that was never created.
    const QString missing = folder + "/missing";
    const Case cases[] = {
        {"missing folder", missing, QUrl::fromLocalFile(missing + "/").toString()},
        {"no folder at all", QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = makeWatcher(c.location);
        Error error;
        // Both a missing folder and no folder at all fail with ENOENT in the POSIX domain, leave
        // nothing watching, and hold no descriptor.
        EXPECT_FALSE(w->startWatching(&error));
        EXPECT_EQ(error.domain(), NSPOSIXErrorDomain);
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_FALSE(w->isWatching());
        EXPECT_EQ(w->folderDescriptor(), -1);
        EXPECT_TRUE(logged("Could not open file '" + c.loggedFolder + "' for events: No such file or directory"));
    }
}

TEST_F(VnodeFolderWatcherTest, NoEventSourceIsErrorFourAndKeepsTheRecogniser)
{
    start();
    ASSERT_TRUE(watcher->stopWatching());
    watcher->queue().sync([] {});
    const int descriptors = openDescriptorCount();
    // The first start made one recogniser; this value is compared after the failed start and the
    // next one.
    const int made = recognizersMade;

    // Forces creation of the event source to fail, after the folder itself could be opened.
    VnodeSource::setCreationFailureForTesting(ENOSPC);
    Error error;
    EXPECT_FALSE(watcher->startWatching(&error));
    EXPECT_EQ(error.domain(), TallywickErrorDomain);
    EXPECT_EQ(error.code(), TallywickErrorCreateVnodeDispatchSource);
    EXPECT_EQ(error.userInfoValue(NSURLErrorKey).toUrl(), QUrl::fromLocalFile(folder + "/"));
    EXPECT_TRUE(logged("Failed to create dispatch source for write events"));
    EXPECT_EQ(watcher->folderDescriptor(), -1);
    // The descriptor count is back to its value before the attempt, so the folder descriptor
    // opened for it was closed.
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_TRUE(watcher->hasScreenshotController());

    VnodeSource::setCreationFailureForTesting(0);
    start();
    // The failed start made a recogniser and kept it, so this start adds none: made + 1 in total.
    EXPECT_EQ(recognizersMade, made + 1) << "the next start reuses the recogniser of the failed one";
}

TEST_F(VnodeFolderWatcherTest, StopAndStartCycles)
{
    Error error(QStringLiteral("untouched"), 1);
    // Stopping a watcher that is not watching returns false and leaves the caller's error
    // unchanged.
    EXPECT_FALSE(watcher->stopWatching(&error));
    EXPECT_EQ(error, Error(QStringLiteral("untouched"), 1));

    start();
    ASSERT_TRUE(watcher->stopWatching());
    EXPECT_FALSE(watcher->hasScreenshotController());
    EXPECT_EQ(watcher->folderDescriptor(), -1);
    // Written while stopped, so it lands in the next start's baseline listing and is not handed
    // on.
    writeFile(path("Screenshot while stopped.png"), screenshotBytes());
    start();
    // One recogniser for the first start and a new one after the stop.
    EXPECT_EQ(recognizersMade, 2) << "every start after a stop makes a new recogniser";
    writeFile(path("Screenshot after.png"), screenshotBytes());
    ASSERT_TRUE(waitUntil([&] { return processor.size() == 1; }));
    settle();
    EXPECT_EQ(processor.names(), QStringList{"Screenshot after.png"});

    ASSERT_TRUE(watcher->stopWatching());
    watcher->queue().sync([] {});
    const int descriptors = openDescriptorCount();
    const int watches = inotifyWatchCount();
    // 50 start/stop cycles, with a file written in every fifth, must leave the descriptor and
    // inotify watch counts where they were.
    for (int i = 0; i < 50; ++i) {
        start();
        if (i % 5 == 0)
            writeFile(path(QStringLiteral("cycle-%1.txt").arg(i)), "x");
        ASSERT_TRUE(watcher->stopWatching());
    }
    watcher->queue().sync([] {});
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_EQ(inotifyWatchCount(), watches);
}

// The handler ends without handing on what it was at: a stop hands on nothing more.
TEST_F(VnodeFolderWatcherTest, StopWhileAHandlerRunsLetsItEndSafely)
{
    start();
    // The recogniser blocks inside its call, so the handler is still running when the stop comes.
    recognizer->hold();
    writeFile(path("Screenshot in flight.png"), screenshotBytes());
    ASSERT_TRUE(waitUntil([&] { return recognizer->asked() == 1; }));
    std::weak_ptr<FakeRecognizer> held = recognizer;
    ASSERT_TRUE(watcher->stopWatching());
    // Only the running handler still refers to the recogniser once the fixture drops its copy.
    recognizer.reset();
    ASSERT_FALSE(held.expired()) << "the running handler still holds its recogniser";
    held.lock()->release();
    watcher->queue().sync([] {});
    // Once released, the handler ends without handing the screenshot on, and the recogniser is
    // freed.
    EXPECT_EQ(processor.names(), QStringList());
    EXPECT_TRUE(held.expired()) << "released with the cancelled source";
}

TEST_F(VnodeFolderWatcherTest, FailedListingKeepsThePreviousOne)
{
    const QString parent = makeTempDir(QStringLiteral("parent"));
    // The watched folder sits under its own parent, so it can be moved away and back.
    const QString watched = parent + "/Screenshots";
    const QString away = parent + "/away";
    QDir().mkpath(watched);
    folder = watched;
    watcher = makeWatcher(watched);
    // A real-time clock: the young screenshot would pass the 30-second rule if it were ever taken
    // for new.
    watcher->setClock([] { return QDateTime::currentDateTimeUtc(); });
    writeFile(watched + "/Screenshot young.png", screenshotBytes()); // young, but there before the start
    start();

    // The folder is gone from its path: the event's listing fails.
    ASSERT_TRUE(QFile::rename(watched, away));
    writeFile(away + "/trigger.txt", "x");
    ASSERT_TRUE(waitUntil([&] { return logged("Could not get folder contents of '" + QUrl::fromLocalFile(watched + "/").toString() + "': "); }));
    watcher->queue().sync([] {});
    ASSERT_TRUE(QFile::rename(away, watched));
    writeFile(watched + "/Screenshot next.png", screenshotBytes());
    ASSERT_TRUE(waitUntil([&] { return processor.size() >= 1; }));
    settle();
    // Only the new screenshot is handed on, and the young one is never logged as removed. The
    // failed listing did not replace the previous one with an empty list.
    EXPECT_EQ(processor.names(), QStringList{"Screenshot next.png"}) << "the old entries are not new again";
    EXPECT_FALSE(logged("removed: 'Screenshot young.png'"));
}

TEST_F(VnodeFolderWatcherTest, LostEventsMakeItListAgainWithoutRepeats)
{
    writeFile(path("Screenshot before.png"), screenshotBytes());
    start();
    writeFile(path("Screenshot one.png"), screenshotBytes());
    ASSERT_TRUE(waitUntil([&] { return processor.size() == 1; }));
    watcher->queue().sync([] {});
    const int asked = recognizer->asked();
    // A queue overflow makes the watcher list the folder again. The recogniser's call count stays
    // the same, so no known entry is treated as new.
    InotifyReactor::shared().simulateQueueOverflowForTesting();
    settle();
    EXPECT_EQ(processor.names(), QStringList{"Screenshot one.png"});
    EXPECT_EQ(recognizer->asked(), asked) << "nothing new after a re-listing";
}

TEST_F(VnodeFolderWatcherTest, DefaultRecogniserWatchesTheScreenshotToolsFolder)
{
    // Points the tool settings lookup at the test resources, so the default recogniser can be used
    // outside its real environment.
    SystemPaths::setCoreServicesFolder(QStringLiteral(TW_TEST_SOURCE_DIR "/../Resources/CoreServices"));
    AppUserDefaults::sharedScreencaptureDefaults().setObject(folder, QStringLiteral("location"));
    OVTWVnodeFolderWatcher real(processor);
    Error error;
    ASSERT_TRUE(real.startWatching(&error)) << error.description().toStdString();
    // Compared with the canonical path, because the temporary folder may be reached through a
    // symbolic link.
    EXPECT_EQ(real.folderURL(), QUrl::fromLocalFile(QFileInfo(folder).canonicalFilePath()));
    const QString name = QStringLiteral("Screenshot 2026-12-15 at 10.00.00.png");
    writeFile(path("." + name + "-Xa81"), "png");
    ASSERT_TRUE(QFile::rename(path("." + name + "-Xa81"), path(name)));
    EXPECT_TRUE(waitUntil([&] { return processor.size() == 1; }));
    EXPECT_TRUE(real.stopWatching());
    EXPECT_EQ(processor.names(), QStringList{name});
    AppUserDefaults::sharedScreencaptureDefaults().removeObjectForKey(QStringLiteral("location"));
    SystemPaths::setCoreServicesFolder(QString());
}

// The screenshot tool rewrites its settings file; the next start of monitoring (switching
// it off and on) follows the new folder, type, name and date setting without anyone
// synchronizing the store.
TEST_F(VnodeFolderWatcherTest, TheNextStartFollowsTheScreenshotToolsChangedSettings)
{
    SystemPaths::setCoreServicesFolder(QStringLiteral(TW_TEST_SOURCE_DIR "/../Resources/CoreServices"));
    const QString settings = Preferences::domainPath(QStringLiteral("com.apple.screencapture"));
    auto toolWrites = [&](const QVariantMap& values) {
        // Written to a side file and renamed over the settings, replacing the file the way the
        // tool does rather than editing it in place.
        ASSERT_TRUE(writeFile(settings + ".new", PropertyList::toXml(values)));
        ASSERT_EQ(::rename(QFile::encodeName(settings + ".new").constData(), QFile::encodeName(settings).constData()), 0);
    };
    toolWrites({{"location", folder}});
    OVTWVnodeFolderWatcher real(processor);
    Error error;
    ASSERT_TRUE(real.startWatching(&error)) << error.description().toStdString();
    EXPECT_EQ(real.folderURL(), QUrl::fromLocalFile(QFileInfo(folder).canonicalFilePath()));
    EXPECT_TRUE(real.stopWatching());

    const QString other = makeTempDir(QStringLiteral("Elsewhere"));
    // The new settings change the folder, type, name and date setting: only "Capture.jpg" matches,
    // and the default-style PNG name no longer does.
    toolWrites({{"location", other}, {"type", QStringLiteral("jpg")}, {"name", QStringLiteral("Capture")}, {"include-date", false}});
    ASSERT_TRUE(real.startWatching(&error)) << error.description().toStdString();
    EXPECT_EQ(real.folderURL(), QUrl::fromLocalFile(QFileInfo(other).canonicalFilePath()));
    for (const QString& name : {QStringLiteral("Screenshot 2026-12-15 at 10.00.00.png"), QStringLiteral("Capture.jpg")}) {
        writeFile(other + "/." + name + "-Xa81", "image");
        ASSERT_TRUE(QFile::rename(other + "/." + name + "-Xa81", other + "/" + name));
    }
    EXPECT_TRUE(waitUntil([&] { return processor.size() == 1; }));
    EXPECT_TRUE(real.stopWatching());
    EXPECT_EQ(processor.names(), QStringList{"Capture.jpg"});
    // Removes the settings file and resets the folder override, so other tests see neither.
    QFile::remove(settings);
    SystemPaths::setCoreServicesFolder(QString());
}

} // namespace
