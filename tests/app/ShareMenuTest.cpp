/*
 * Tests the sharing services and the Share menu against stub programs that are the only things on
 * PATH. Each stub records its arguments to a file the tests read back. The fixture saves PATH,
 * points it at a temporary stub folder and creates a screenshot whose name is full of shell
 * syntax; it restores PATH after every test. The tests check which services can perform on this
 * system, and that a sharing program's early failure status reaches a failure handler or, with no
 * handler, the log. They also check how the shared ShareMenu fills the main menu's Share submenu,
 * gives hidden-item copies to windows that ask, and shares from such a copy.
 */
#include "app/share/ShareMenu.h"

#include "core/DefaultPreferenceValues.h"
#include "platform/apps/OpenerProcess.h"
#include "platform/apps/SharingService.h"
#include "platform/base/Log.h"
#include "platform/gui/MainMenu.h"
#include "support/RecordingStub.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <gtest/gtest.h>

#include <optional>

using namespace tw::test;

namespace {

// ASSERT_TRUE can only be used in a function returning void, so the check lives here; when it
// fails it returns from this helper only, and the calling test goes on.
void writeStub(const QString& folder, const QString& name, const QString& record, const QByteArray& extra = {})
{
    ASSERT_TRUE(writeRecordingStub(folder, name, record, extra));
}

class ShareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept so TearDown can put PATH back; every test in this fixture replaces it.
        savedPath = qgetenv("PATH");
        stubs = makeTempDir(QStringLiteral("stubs"));
        // The file the recording stubs append their arguments to, one set per call, read back by
        // recordedLines.
        record = stubs + QStringLiteral("/calls.txt");
        // Only the stubs (they run /bin/sh by its path): no real mail or KDE Connect program is found.
        qputenv("PATH", stubs.toUtf8());
        // The name holds spaces, quotes, a command substitution and a semicolon. If any step
        // handed it to a shell, touch would create a file named pwned in the working directory,
        // and the first test checks that no such file appears.
        shot = makeTempDir(QStringLiteral("shots")) + QStringLiteral("/Screen Shot $(touch pwned) 'x'; rm.png");
        // The file must exist: mail refuses a local file that is missing, as the .gone case shows.
        ASSERT_TRUE(writeFile(shot, "png"));
    }
    // Restores PATH so later tests see the real programs again.
    void TearDown() override { qputenv("PATH", savedPath); }

    QStringList recordedLines(int ends) { return tw::test::recordedLines(record, ends); }

    QByteArray savedPath;
    QString stubs, record, shot;
};

// Until the stubs are written, PATH holds neither xdg-email nor kdeconnect-cli, so both services
// refuse even an empty item list.
TEST_F(ShareTest, OnlyServicesThisSystemHasCanPerform)
{
    const QList<QUrl> file{QUrl::fromLocalFile(shot)};
    const auto mail = SharingService::sharingServiceNamed(SharingServiceName::ComposeEmail);
    const auto airDrop = SharingService::sharingServiceNamed(SharingServiceName::SendViaAirDrop);
    ASSERT_TRUE(mail && airDrop);
    EXPECT_FALSE(mail->canPerformWithItems({})) << "no xdg-email on PATH";
    EXPECT_FALSE(airDrop->canPerformWithItems({})) << "no kdeconnect-cli on PATH";

    writeStub(stubs, QStringLiteral("xdg-email"), record);
    // The kdeconnect-cli stub answers --list-available with one device id and exits; every other
    // call falls through to the recording part of the stub.
    writeStub(stubs, QStringLiteral("kdeconnect-cli"), record,
              "case \"$1\" in --list-available) echo 1a2b3c; exit 0;; esac\n");
    EXPECT_TRUE(mail->canPerformWithItems({}));
    EXPECT_TRUE(mail->canPerformWithItems(file));
    // Mail takes only existing local files: a remote URL and a missing file are both refused even
    // though xdg-email is now found.
    EXPECT_FALSE(mail->canPerformWithItems({QUrl(QStringLiteral("https://example.org/a.png"))}));
    EXPECT_FALSE(mail->canPerformWithItems({QUrl::fromLocalFile(shot + QStringLiteral(".gone"))}));
    EXPECT_TRUE(airDrop->canPerformWithItems(file));

    // None of these services has a program on this system, so each must refuse in
    // canPerformWithItems, and performWithItems must return false and fill the error.
    for (const QString& name : {SharingServiceName::ComposeMessage, SharingServiceName::PostOnFacebook,
                                SharingServiceName::PostOnTwitter, SharingServiceName::PostOnSinaWeibo,
                                SharingServiceName::PostOnTencentWeibo, SharingServiceName::PostOnLinkedIn,
                                SharingServiceName::PostImageOnFlickr}) {
        const auto service = SharingService::sharingServiceNamed(name);
        ASSERT_TRUE(service) << name.toStdString();
        EXPECT_FALSE(service->canPerformWithItems(file)) << name.toStdString();
        Error error;
        EXPECT_FALSE(service->performWithItems(file, &error));
        EXPECT_TRUE(error);
    }
    // A name that is not one of the known services gives no service at all.
    EXPECT_EQ(SharingService::sharingServiceNamed(QStringLiteral("org.example.nothing")), nullptr);

    // The file goes as one argument, untouched by any shell.
    ASSERT_TRUE(airDrop->performWithItems(file));
    // The device id listed by --list-available comes back as the --device argument, and the path
    // arrives as one argument, spaces and quotes included.
    EXPECT_EQ(recordedLines(1), (QStringList{QStringLiteral("--device"), QStringLiteral("1a2b3c"), QStringLiteral("--share"), shot,
                                             QStringLiteral("--end--")}));
    // No pwned file means the command substitution in the name was never run.
    EXPECT_FALSE(QFile::exists(QDir::currentPath() + QStringLiteral("/pwned")));
}

// A sharing program that ends with a failure status soon after it started failed; one still
// running by then has handed over (the composer it opened stays open).
TEST_F(ShareTest, ASharingProgramsFailureStatusIsAFailureOfTheShare)
{
    // The grace period is process-wide and each case sets its own, so the starting value is
    // restored at the end.
    const std::chrono::milliseconds savedGrace = OpenerProcess::gracePeriod();
    // Each script creates this file when it runs, which tells the loop that the program really
    // started.
    const QString shared = stubs + QStringLiteral("/shared");
    auto log = std::make_shared<RecordingLogger>();
    // With no failure handler set, the failure is expected as a warning in the log, so a recording
    // logger is added for the length of the test.
    Log::addLogger(log);
    struct Case {
        const char* name;
        QString service;
        QString program;
        QByteArray script;  // SHARED stands for the file it touches when it shares
        int graceMs;
        bool withHandler;
        QString failure;    // empty: none
    };
    // A 10000 ms grace means an exit status within the grace period counts as a failure. In the
    // composer case, the 200 ms grace ends while the script still sleeps for 2 s, so its later
    // status 1 is no failure.
    const Case cases[] = {
        {"mail, no mail program", SharingServiceName::ComposeEmail, QStringLiteral("xdg-email"),
         ": > SHARED; echo 'xdg-email: no method available' >&2; exit 3", 10000, true,
         QStringLiteral("The screenshot couldn’t be shared by e-mail.")},
        {"mail, nobody listening", SharingServiceName::ComposeEmail, QStringLiteral("xdg-email"), ": > SHARED; exit 3", 10000, false,
         QStringLiteral("The screenshot couldn’t be shared by e-mail.")},
        {"mail, the composer stays open", SharingServiceName::ComposeEmail, QStringLiteral("xdg-email"), ": > SHARED; /bin/sleep 2; exit 1",
         200, true, {}},
        {"KDE Connect, the device refuses", SharingServiceName::SendViaAirDrop, QStringLiteral("kdeconnect-cli"),
         "case \"$1\" in --list-available) echo 1a2b3c; exit 0;; esac\n: > SHARED; exit 1", 10000, true,
         QStringLiteral("The screenshot couldn’t be shared through KDE Connect.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Log texts and the marker file are reset per case so nothing left from the previous case
        // can satisfy the waits.
        log->clear();
        QFile::remove(shared);
        OpenerProcess::setGracePeriod(std::chrono::milliseconds(c.graceMs));
        const QString program = stubs + QLatin1Char('/') + c.program;
        // SHARED is replaced by the marker path in single quotes, so the script's : > creates
        // exactly that file.
        ASSERT_TRUE(writeFile(program, "#!/bin/sh\n" + QByteArray(c.script).replace("SHARED", "'" + shared.toUtf8() + "'") + "\n"));
        // Owner read, write and execute only: the script must be executable to be found on PATH.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const auto service = SharingService::sharingServiceNamed(c.service);
        std::optional<Error> failure;
        // A new failure handler is set for the cases that have one; the others leave it as it is.
        if (c.withHandler)
            service->setFailureHandler([&](const QList<QUrl>&, const Error& e) { failure = e; });
        ASSERT_TRUE(service->performWithItems({QUrl::fromLocalFile(shot)}));
        // Waits until the script has run and no opener is still running. In the composer case this
        // outlasts the 2 s sleep, so a late status would already have been seen.
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(shared) && OpenerProcess::runningCount() == 0; }, 15000));
        // The program is removed so that the next case, which may use the other program name,
        // finds only its own script.
        QFile::remove(program);
        if (!c.withHandler) {
            // Warnings are written asynchronously.
            EXPECT_TRUE(waitUntil([&] { return log->contains(c.failure); })) << qPrintable(log->texts().join('\n'));
            continue;
        }
        // The handler must be called exactly when the case expects a failure; the composer case
        // expects none.
        ASSERT_EQ(failure.has_value(), !c.failure.isEmpty());
        if (!failure)
            continue;
        EXPECT_EQ(failure->localizedDescription(), c.failure);
        // The reason must name the failed status, and some recovery suggestion must be given.
        EXPECT_TRUE(failure->localizedFailureReason().contains(QStringLiteral("failed (status "))) << qPrintable(failure->localizedFailureReason());
        EXPECT_FALSE(failure->localizedRecoverySuggestion().isEmpty());
    }
    Log::removeLogger(log);
    OpenerProcess::setGracePeriod(savedGrace);
}

// The Share submenu and its nine placeholder items are built here the way the main menu provider
// is expected to offer them. Only a mail stub exists, so only the mail item can become visible.
TEST_F(ShareTest, PreparedMenuShowsMailWithItsShortcutAndWindowCopiesCarryNone)
{
    writeStub(stubs, QStringLiteral("xdg-email"), record);

    // The main menu as the delegate defines it: the Share submenu under tag 800 of the second menu.
    QMenu appMenu, fileMenu, share;
    // The submenu is found by tag 800 under the second top-level menu the provider returns.
    QAction* holder = fileMenu.addAction(QStringLiteral("Share"));
    ShareMenu::setMenuItemTag(holder, 800);
    holder->setMenu(&share);
    // Tags 801 to 809, each hidden and named for the shareViaService: action, wait for the service
    // that will fill them.
    for (int tag = 801; tag <= 809; ++tag) {
        QAction* item = share.addAction(QStringLiteral("Service %1").arg(tag));
        ShareMenu::setMenuItemTag(item, tag);
        MainMenu::setActionName(item, QStringLiteral("shareViaService:"));
        item->setVisible(false);
    }
    const QList<QAction*> top{appMenu.menuAction(), fileMenu.menuAction()};
    ShareMenu& menus = ShareMenu::shared();
    menus.setMainMenuProvider([top] { return top; });
    QStringList askedKeys;
    // Records every key asked for and answers Ctrl+Alt+M for any key, so an item without a
    // shortcut shows that no key was read for it.
    menus.setShortcutReader([&askedKeys](const QString& key) {
        askedKeys << key;
        return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_M);  // every key "stored"
    });
    ASSERT_EQ(menus.shareMenu(), &share);

    // A window that loads before the preparation gets the items as defined (hidden).
    QObject window;
    QMenu* early = nullptr;
    // Asked for before setupSharingServices, the window gets a copy of the items as they are, all
    // still hidden.
    menus.asyncLoadShareMenu(&window, [&](QMenu* copy) { early = copy; });
    QList<QMenu*> rebuilt;
    // Connected with the window as context so the slot is tied to that object's lifetime.
    QObject::connect(&menus, &ShareMenu::didRebuildShareMenu, &window, [&](QMenu* m) { rebuilt << m; });
    menus.setupSharingServices();
    // The rebuild is signalled asynchronously, once, with the main menu's own Share submenu.
    ASSERT_TRUE(waitUntil([&] { return rebuilt.count() == 1; }));
    ASSERT_TRUE(early);
    for (QAction* item : early->actions())
        EXPECT_FALSE(item->isVisible());
    EXPECT_EQ(rebuilt.first(), &share);

    // After the rebuild, only tag 801, the mail item, is visible, and every item except 807 and
    // 808 carries the shortcut read for it.
    for (QAction* item : share.actions()) {
        const int tag = ShareMenu::menuItemTag(item);
        EXPECT_EQ(item->isVisible(), tag == 801) << tag;
        // 807 and 808 have no stored-shortcut key, so they never get one.
        EXPECT_EQ(item->shortcut().isEmpty(), tag == 807 || tag == 808) << tag;
    }
    // The first placeholder now carries the mail service's title.
    EXPECT_EQ(share.actions().first()->text(), QStringLiteral("Email"));
    EXPECT_FALSE(askedKeys.contains(QString())) << "no key is read for 807 or 808";

    // The copy is owned by the test and deleted at scope end.
    std::unique_ptr<QMenu> copy(menus.copyOfShareMenu());
    // All nine items are copied. None has a shortcut, so a window's copy cannot compete with the
    // main menu for the same keys, yet visibility follows the main menu.
    ASSERT_EQ(copy->actions().size(), 9);
    for (QAction* item : copy->actions()) {
        EXPECT_TRUE(item->shortcut().isEmpty());
        EXPECT_EQ(item->isVisible(), ShareMenu::menuItemTag(item) == 801);
    }

    // A window that has gone gets nothing.
    QMenu* late = nullptr;
    {
        // The object is destroyed before the asynchronous load can answer, so the callback must
        // never run.
        QObject gone;
        menus.asyncLoadShareMenu(&gone, [&](QMenu* c) { late = c; });
    }
    // The predicate is never true: this only lets the event loop run for 100 ms so a pending
    // callback would have been delivered.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(late, nullptr);

    // Sharing from the copy passes that window's screenshot as one absolute path.
    ShareMenu::shareViaService(copy->actions().first(), QUrl::fromLocalFile(shot));
    EXPECT_EQ(recordedLines(1), (QStringList{QStringLiteral("--attach"), shot, QStringLiteral("--end--")}));

    // Once per process.
    menus.setupSharingServices();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(rebuilt.count(), 1);
    // The early copy was handed to the callback and is owned by the test.
    delete early;
}

}  // namespace
