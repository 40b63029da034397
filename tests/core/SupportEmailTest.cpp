// The support e-mail and the feedback text it carries.
#include "BuildSettings.h"
#include "SourceRevision.h"
#include "core/AppUserDefaults.h"
#include "core/SupportEmail.h"
#include "platform/apps/OpenerProcess.h"
#include "platform/base/Log.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace tw::test;

// Splits on carriage returns and drops the empty piece after the last one, expecting it to be
// empty, so a text that does not end in a carriage return fails here. For example "a\rb\r" splits
// into "a", "b", "" and comes back as two lines; an empty text comes back as no lines.
QStringList linesOf(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\r'));
    EXPECT_EQ(lines.takeLast(), QString()) << "every line ends with a carriage return";
    return lines;
}

// Fixed values so tests can compare whole lines; the screenshot fields are left unset, which makes
// the seventh line empty.
FeedbackSystemInfo sampleInfo()
{
    FeedbackSystemInfo info;
    info.bundleVersion = "1.2.3";
    info.revision = "abc123";
    info.operatingSystemVersion = "Version 12";
    info.screenCount = 1;
    info.localeIdentifier = "en_US";
    info.preferredLanguages = QStringList{"en"};
    info.mediumTimeFormat = "h:mm:ss a";
    return info;
}

// The body mixes every query delimiter, quotes, a hash, a non-ASCII letter and carriage returns;
// decoding must give back exactly two items, subject first, equal to the inputs.
TEST(SupportEmail, MailtoURLCarriesSubjectAndBodyExactly)
{
    const QString subject = "Tallywick Feedback";
    const QString body = "a & b = c + d?\r\r---\r100% \"quoted\" #x é";
    const QUrl url = SupportEmailURL(subject, body);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), QStringLiteral(TALLYWICK_SUPPORT_EMAIL));
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0), qMakePair(QString("subject"), subject));
    EXPECT_EQ(items.at(1), qMakePair(QString("body"), body));
    // Delimiters inside values are encoded, so no mail program splits them.
    const QByteArray encoded = url.toEncoded();
    // Each delimiter and space is percent-escaped: space %20, & %26, = %3D, + %2B, ? %3F, and each
    // carriage return %0D.
    EXPECT_TRUE(encoded.contains("subject=Tallywick%20Feedback&body=a%20%26%20b%20%3D%20c%20%2B%20d%3F%0D%0D---%0D"))
        << encoded.constData();
}

// The 3 are two empty lines and the "---" separator; the 7 are the system information lines.
TEST(Feedback, BodyIsSeparatorThenSystemInformation)
{
    const QString body = FeedbackEmailBody();
    EXPECT_TRUE(body.startsWith("\r\r---\rTallywick version ")) << qPrintable(body);
    EXPECT_EQ(linesOf(body).size(), 3 + 7);
}

// Two screens give the plural form; the last line is empty because sampleInfo sets no screenshot
// preferences.
TEST(Feedback, SevenLinesInOrder)
{
    FeedbackSystemInfo info = sampleInfo();
    info.screenCount = 2;
    const QStringList lines = linesOf(FeedbackSystemInfoText(info));
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.at(0), "Tallywick version 1.2.3 (abc123)");
    EXPECT_EQ(lines.at(1), "Mac OS X Version 12");
    EXPECT_EQ(lines.at(2), "2 displays");
    EXPECT_EQ(lines.at(3), "NSLocaleIdentifier: en_US");
    EXPECT_EQ(lines.at(4), "Language Prefs: en");
    EXPECT_EQ(lines.at(5), "Med Time Format: \"h:mm:ss a\"");
    EXPECT_EQ(lines.at(6), "");
}

// Only a count of exactly 1 is singular; 0 and 3 both take "displays".
TEST(Feedback, DisplayAndLanguageLines)
{
    FeedbackSystemInfo info = sampleInfo();
    const struct {
        qint64 screens;
        QString line;
    } displays[] = {{1, "1 display"}, {0, "0 displays"}, {3, "3 displays"}};
    for (const auto& d : displays) {
        info.screenCount = d.screens;
        EXPECT_EQ(linesOf(FeedbackSystemInfoText(info)).at(2), d.line);
    }
    // At most three languages are listed, joined by ", ": five give the first three, two give
    // both, and none leave the label with its trailing space.
    info.preferredLanguages = QStringList{"de", "fr", "it", "es", "pt"};
    EXPECT_EQ(linesOf(FeedbackSystemInfoText(info)).at(4), "Language Prefs: de, fr, it");
    info.preferredLanguages = QStringList{"de", "fr"};
    EXPECT_EQ(linesOf(FeedbackSystemInfoText(info)).at(4), "Language Prefs: de, fr");
    info.preferredLanguages.reset();
    EXPECT_EQ(linesOf(FeedbackSystemInfoText(info)).at(4), "Language Prefs: ");
}

// Only the screenshot settings that are set appear, always in the order name, type, location,
// include-date, with texts quoted and the flag written as YES or NO.
TEST(Feedback, CustomScreencaptureLine)
{
    FeedbackSystemInfo info = sampleInfo();
    info.screencaptureType = "jpg";
    info.screencaptureIncludeDate = false;
    EXPECT_EQ(linesOf(FeedbackSystemInfoText(info)).at(6),
              "Custom Screencapture Prefs: type = \"jpg\" include-date = NO");
    info.screencaptureName = "Bildschirmfoto";
    info.screencaptureLocation = "/home/u/Shots";
    info.screencaptureIncludeDate = true;
    EXPECT_EQ(linesOf(FeedbackSystemInfoText(info)).at(6),
              "Custom Screencapture Prefs: name = \"Bildschirmfoto\" type = \"jpg\" location = \"/home/u/Shots\" "
              "include-date = YES");
}

// Reads the real sources: the shared screenshot defaults and the LANGUAGE and LC_ALL variables.
// The colon list in LANGUAGE is cut to its first three entries, and LC_ALL "de_DE.UTF-8" yields
// the identifier "de_DE" without the encoding and the German medium time format.
TEST(Feedback, GathersFromTheScreenshotToolsSettingsAndEnvironment)
{
    AppUserDefaults& screencapture = AppUserDefaults::sharedScreencaptureDefaults();
    screencapture.setObject(QString("jpg"), "type");
    screencapture.setBool(false, "include-date");
    setenv("LANGUAGE", "de:fr:it:es:pt", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);

    const QStringList lines = linesOf(FeedbackSystemInfoText());
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines.at(0).startsWith("Tallywick version ")) << qPrintable(lines.at(0));
    // The revision comes from the build's revision macro and closes the first line in parentheses.
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral(" (" TALLYWICK_REVISION ")"))) << qPrintable(lines.at(0));
    EXPECT_EQ(lines.at(2), "1 display");  // the offscreen platform has one screen
    EXPECT_EQ(lines.at(3), "NSLocaleIdentifier: de_DE");
    EXPECT_EQ(lines.at(4), "Language Prefs: de, fr, it");
    EXPECT_EQ(lines.at(5), "Med Time Format: \"HH:mm:ss\"");
    EXPECT_EQ(lines.at(6), "Custom Screencapture Prefs: type = \"jpg\" include-date = NO");

    // Clears what this test set, so later tests see default screenshot settings and no locale
    // variables.
    screencapture.removeObjectForKey("type");
    screencapture.removeObjectForKey("include-date");
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
}

// A message that no mail program takes is logged, whether the desktop's data tells at once or
// its opener finds out; one handed to a mail program is not, even when the opener waits for it.
TEST(SupportEmail, AMessageThatNothingTakesIsLogged)
{
    // Saved here and put back at the end, because the cases change PATH, BROWSER and the opener's
    // grace period for the whole process.
    const QByteArray savedPath = qgetenv("PATH"), savedBrowser = qgetenv("BROWSER");
    const std::chrono::milliseconds savedGrace = OpenerProcess::gracePeriod();
    const QString stubs = makeTempDir(QStringLiteral("stubs"));
    const QString ran = stubs + QStringLiteral("/ran");
    // With PATH holding only the stubs directory, the xdg-open that runs is the stub written
    // below.
    qputenv("PATH", stubs.toUtf8());
    qunsetenv("BROWSER");
    // A desktop entry declaring the mailto scheme handler; each case writes or removes it to
    // decide whether the desktop has a mail program.
    const QString mailProgram = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/org.example.Mail.desktop");
    auto log = std::make_shared<RecordingLogger>();
    Log::addLogger(log);

    // opener is the shell text the stub runs after marking that it ran; graceMs is how long the
    // opener is watched; logged is whether the failure line is expected.
    struct Case {
        const char* name;
        bool mailProgram;
        QByteArray opener;
        int graceMs;
        bool logged;
    };
    // In the last case the stub sleeps 2000 ms while the grace period is 200 ms, so the grace
    // period ends first and its later exit 3 is not reported.
    const Case cases[] = {
        {"no mail program", false, "exit 0", 10000, true},
        {"the opener finds none", true, "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3", 10000, true},
        {"handed over", true, "exit 0", 10000, false},
        {"the opener waits for the mail program", true, "/bin/sleep 2; exit 3", 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        QFile::remove(ran);
        OpenerProcess::setGracePeriod(std::chrono::milliseconds(c.graceMs));
        if (c.mailProgram)
            ASSERT_TRUE(writeFile(mailProgram, "[Desktop Entry]\nType=Application\nExec=true %u\nMimeType=x-scheme-handler/mailto;\n"));
        else
            QFile::remove(mailProgram);
        ASSERT_TRUE(writeFile(stubs + QStringLiteral("/xdg-open"), "#!/bin/sh\n: > '" + ran.toUtf8() + "'\n" + c.opener + "\n"));
        QFile::setPermissions(stubs + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        SendFeedbackEmail();
        // Waits up to 15000 ms for every opener to end, longer than the 2-second sleep, so the
        // last case's late failure has happened before the log is checked.
        ASSERT_TRUE(waitUntil([] { return OpenerProcess::runningCount() == 0; }, 15000));
        EXPECT_EQ(log->contains(QStringLiteral("Was not able to open the mailto: URL")), c.logged) << qPrintable(log->texts().join('\n'));
        EXPECT_EQ(QFile::exists(ran), c.mailProgram) << "the opener runs only when the desktop has a mail program";
    }
    // Restores the logger list, the desktop entry, the grace period and the environment saved at
    // the start.
    Log::removeLogger(log);
    QFile::remove(mailProgram);
    OpenerProcess::setGracePeriod(savedGrace);
    qputenv("PATH", savedPath);
    qputenv("BROWSER", savedBrowser);
}

} // namespace
