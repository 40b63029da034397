// Openers are heard by their exit status without being waited for, and every one is reaped.
#include "platform/apps/OpenerProcess.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

using namespace tw::test;

namespace {

// Children of this process that ended and were not collected.
QStringList zombieChildren()
{
    // Scans /proc for children of this process that are in state Z, meaning they ended but were
    // never waited for.
    QStringList zombies;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // "pid (comm) state ppid …": the command may hold blanks and parentheses.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // Entries that are not processes read as empty; mid then gives an empty array, split gives
        // one empty field, and the size check skips it.
        if (fields.size() > 1 && fields.at(0) == "Z" && fields.at(1).toLongLong() == ::getpid())
            zombies << pid;
    }
    return zombies;
}

// The script is always named "opener" and made executable by its owner, so error text quotes that
// name.
QString writeScript(const QString& folder, const QByteArray& body)
{
    const QString path = folder + QStringLiteral("/opener");
    EXPECT_TRUE(writeFile(path, "#!/bin/sh\n" + body + "\n"));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

class OpenerProcessTest : public ::testing::Test {
protected:
    // Restores the grace period the fixture saved at construction, since each case sets its own.
    void TearDown() override { OpenerProcess::setGracePeriod(savedGrace); }
    std::chrono::milliseconds savedGrace = OpenerProcess::gracePeriod();
};

TEST_F(OpenerProcessTest, AFailureStatusWithinTheGracePeriodIsAFailureAndEveryOpenerIsReaped)
{
    struct Case {
        const char* name;
        QByteArray script;
        int graceMs;
        bool fails;
        QStringList said;     // in the error's text
        QStringList unsaid;   // never in it
    };
    // Exit 0 counts as success. A non-zero status or a kill within the grace period is a failure,
    // with kill -9 reported as status -1. The echoed stderr line must appear with the address's
    // query removed, so "secret" and "subject" never show. A script still running at 200 ms counts
    // as success even though it then exits 3.
    const Case cases[] = {
        {"hands over and ends", "exit 0", 5000, false, {}, {}},
        {"no method for the address",
         "echo \"xdg-open: no method available for opening 'mailto:help@tallywick.invalid?subject=Hi&body=secret'\" >&2; exit 3",
         5000, true,
         {QStringLiteral("(status 3)"), QStringLiteral("no method available for opening 'mailto:help@tallywick.invalid'")},
         {QStringLiteral("secret"), QStringLiteral("subject")}},
        {"says nothing", "exit 4", 5000, true, {QStringLiteral("“opener” failed (status 4).")}, {}},
        {"crashes", "kill -9 $$", 5000, true, {QStringLiteral("(status -1)")}, {}},
        // Still running when the grace period ends: it handed over, whatever it ends with.
        {"waits for what it opened", "sleep 1; exit 3", 200, false, {}, {}},
    };
    // The error files go to a folder of this test's own.
    const QByteArray savedTemp = qgetenv("TMPDIR");
    // The error files go to a folder of this test's own, so the final check can see that none is
    // left.
    const QString temp = makeTempDir(QStringLiteral("tmp"));
    qputenv("TMPDIR", temp.toUtf8());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenerProcess::setGracePeriod(std::chrono::milliseconds(c.graceMs));
        const QString opener = writeScript(makeTempDir(QStringLiteral("opener")), c.script);
        std::optional<Error> failure;
        Error error;
        // The address carries a query, which the error text must not repeat.
        ASSERT_TRUE(OpenerProcess::start({opener, QStringLiteral("mailto:help@tallywick.invalid?body=secret")},
                                         [&](const Error& e) { failure = e; }, &error))
            << qPrintable(error.description());
        // The handler must not run inside start; it is reported later.
        EXPECT_EQ(failure, std::nullopt) << "never before start returns";
        // A count of zero means every opener has ended and been handled; 15 seconds allows for the
        // one-second sleep case.
        ASSERT_TRUE(waitUntil([] { return OpenerProcess::runningCount() == 0; }, 15000));
        // Every child has been waited for, so none is left as a zombie.
        EXPECT_TRUE(zombieChildren().isEmpty()) << qPrintable(zombieChildren().join(' '));
        ASSERT_EQ(failure.has_value(), c.fails);
        if (!failure)
            continue;
        EXPECT_EQ(failure->domain(), NSPOSIXErrorDomain);
        const QString text = failure->localizedDescription();
        for (const QString& part : c.said)
            EXPECT_TRUE(text.contains(part)) << qPrintable(text);
        for (const QString& part : c.unsaid)
            EXPECT_FALSE(text.contains(part)) << qPrintable(text);
    }
    EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty()) << "no error file is left";
    qputenv("TMPDIR", savedTemp);
}

// A program that cannot be found fails inside start with ENOENT, and the handler is never called.
TEST_F(OpenerProcessTest, AMissingProgramFailsAtOnceWithoutTheHandler)
{
    bool heard = false;
    Error error;
    EXPECT_FALSE(OpenerProcess::start({QStringLiteral("tallywick-no-such-opener")}, [&](const Error&) { heard = true; }, &error));
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_FALSE(heard);
}

} // namespace
