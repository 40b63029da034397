/*
 * Tests how the screenshot controller recognises screenshot file names and URLs from the localized
 * format strings of a screenshot tool bundle, and how it reads its settings, seeds the rename
 * template, logs, and picks localizations. Each fixture case first writes a bundle into a
 * temporary core-services folder with writeToolBundle and fills two in-memory settings objects.
 * Only then does it build a controller, because the tests check logs, the seeded template and the
 * built expressions right after makeController returns. Tables start from identityTable, are
 * altered with withEntries and are serialized by stringsFileText. Global state such as the
 * core-services override, the preferred language, the main bundle path, loggers, log level and
 * environment variables is changed per test and put back where the test does so.
 */
#include "agent/OVTWScreenshotController.h"
#include "platform/apps/Bundle.h"
#include "platform/base/Log.h"
#include "platform/settings/Preferences.h"
#include "platform/base/PropertyList.h"
#include "platform/system/SystemPaths.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// In-memory settings, so each case starts from exactly the values it names.
class MemoryDefaults : public OVTWUserDefaultsReading, public OVTWUserDefaultsWriting {
public:
    // Takes the map by value and moves it in, so a case can build a fully populated object in one
    // expression, as TheTemplateIsSeededOnlyWhenMissing does when it replaces the whole object.
    explicit MemoryDefaults(QVariantMap values = {}) : values(std::move(values)) {}
    QVariant objectForKey(const QString& key) const override { return values.value(key); }
    QString stringForKey(const QString& key) const override
    {
        const QVariant v = values.value(key);
        // Only a real string value is returned. A number stored under the key, such as the
        // location 42 in the desktop-fallback test, reads as an empty QString here, while
        // objectForKey still returns the number.
        return v.typeId() == QMetaType::QString ? v.toString() : QString();
    }
    // The collection and data readers always report no value, so any setting read through them
    // behaves as absent in these tests.
    std::optional<QVariantList> arrayForKey(const QString&) const override { return std::nullopt; }
    std::optional<QVariantMap> dictionaryForKey(const QString&) const override { return std::nullopt; }
    std::optional<QByteArray> dataForKey(const QString&) const override { return std::nullopt; }
    std::optional<QStringList> stringArrayForKey(const QString&) const override { return std::nullopt; }
    // Missing keys convert from an invalid QVariant, so integerForKey gives 0, floatForKey and
    // doubleForKey give 0, and boolForKey gives false.
    qint64 integerForKey(const QString& key) const override { return values.value(key).toLongLong(); }
    float floatForKey(const QString& key) const override { return values.value(key).toFloat(); }
    double doubleForKey(const QString& key) const override { return values.value(key).toDouble(); }
    bool boolForKey(const QString& key) const override { return values.value(key).toBool(); }
    void setObject(const QVariant& value, const QString& key) override
    {
        // An invalid QVariant deletes the key instead of storing an empty value, so
        // removeObjectForKey goes through this same path.
        if (value.isValid())
            values.insert(key, value);
        else
            values.remove(key);
        // Counts every call, removals included. Because each typed setter and removeObjectForKey
        // forwards here, a single write through any of them adds exactly one, which the seeding
        // test checks.
        ++writes;
    }
    void removeObjectForKey(const QString& key) override { setObject(QVariant(), key); }
    void setInteger(qint64 value, const QString& key) override { setObject(value, key); }
    void setFloat(float value, const QString& key) override { setObject(value, key); }
    void setDouble(double value, const QString& key) override { setObject(value, key); }
    void setBool(bool value, const QString& key) override { setObject(value, key); }

    // Public so tests can preset and inspect the stored settings directly without going through
    // the interface.
    QVariantMap values;
    // Number of setObject calls since construction. Replacing the object resets it to 0.
    int writes = 0;
};

using Table = QMap<QString, QString>;

// The tool's own entries, each equal to its key.
Table identityTable()
{
    // Entries whose translation equals the key, so the English-looking format strings are used as
    // they stand and a case can override just the ones it needs.
    Table t;
    for (const char* key : {"Screen Shot", "Touch Bar Shot", "%@ %@ at %@", "%@ (%@)", "%@ %@", "%@ %@(%@)"})
        t.insert(QString::fromUtf8(key), QString::fromUtf8(key));
    return t;
}

// Takes the base table by value and returns the changed copy, leaving the caller's table intact.
Table withEntries(Table t, const Table& changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // A null QString in changes means the entry is removed. For example, {"Screen Shot",
        // QString()} drops the base name, which is how the missing-format cases are made. An empty
        // but non-null string would be stored instead.
        if (it.value().isNull())
            t.remove(it.key());
        else
            t.insert(it.key(), it.value());
    }
    return t;
}

// Serializes a table as a strings-file body, one "key" = "value"; line per entry in the map's key
// order, preceded by a comment line.
QByteArray stringsFileText(const Table& table)
{
    auto quoted = [](QString s) {
        // Backslashes are doubled before quotes are escaped. In the other order, the backslash
        // added for a quote would be doubled too. For example, a"b becomes "a\"b" here, whereas
        // the reversed order would give "a\\"b".
        s.replace(QStringLiteral("\\"), QStringLiteral("\\\\")).replace(QStringLiteral("\""), QStringLiteral("\\\""));
        return QStringLiteral("\"") + s + QStringLiteral("\"");
    };
    QString text = QStringLiteral("/* fixture */\n");
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        text += quoted(it.key()) + QStringLiteral(" = ") + quoted(it.value()) + QStringLiteral(";\n");
    // Written as UTF-8, so the composed and decomposed accented names reach the file byte for byte
    // as built.
    return text.toUtf8();
}

void setPreferredLanguage(const QString& language)
{
    // Stores a one-element AppleLanguages list in the global domain, which PreferredLanguageCode
    // reads first, as the last test shows.
    Preferences::setAppValue(QStringLiteral("AppleLanguages"), QVariantList{language}, OVGlobalPreferencesDomain);
}

// A core-services folder with a screencaptureui.app holding one table per localization.
class Recognition : public ::testing::Test {
protected:
    // Runs before every fixture test, so each one starts with fresh temporary folders, English as
    // the language, and a location that names an existing directory.
    void SetUp() override
    {
        coreServices = tw::test::makeTempDir(QStringLiteral("coreservices"));
        // Points bundle lookup at the temporary folder, so writeToolBundle decides which tool
        // bundle and tables the controller finds.
        SystemPaths::setCoreServicesFolder(coreServices);
        setPreferredLanguage(QStringLiteral("en"));
        screenshots = tw::test::makeTempDir(QStringLiteral("shots"));
        screencapture.values.insert(QStringLiteral("location"), screenshots);
        // Presets the rename template so that building a controller finds it present and, per the
        // seeding test, makes no write to these settings.
        tallywick.values.insert(QStringLiteral("autoRenameFormat"), QStringLiteral("kept"));
    }
    // Clears the override so later tests, including the non-fixture ones, do not look into a
    // deleted temporary folder.
    void TearDown() override { SystemPaths::setCoreServicesFolder(QString()); }

    // Lays out <bundleName>/Contents/Info.plist and one Resources/<localization>.lproj/<tableFile>
    // per map entry. An empty map writes only the Info.plist. A gtest ASSERT failing here returns
    // from this helper only, not from the calling test.
    void writeToolBundle(const QMap<QString, Table>& tables, const QString& bundleName = QStringLiteral("screencaptureui.app"),
                         const QString& identifier = QStringLiteral("com.apple.screencaptureui"),
                         const QString& tableFile = QStringLiteral("Localizable.strings"))
    {
        // Rewriting into the same folder replaces the previous case's Info.plist and tables of the
        // same names, which the name-matching loop relies on.
        const QString contents = coreServices + QLatin1Char('/') + bundleName + QStringLiteral("/Contents");
        const QVariantMap info{{QStringLiteral("CFBundleIdentifier"), identifier},
                               {QStringLiteral("CFBundleDevelopmentRegion"), QStringLiteral("en")}};
        ASSERT_TRUE(tw::test::writeFile(contents + QStringLiteral("/Info.plist"), PropertyList::toXml(info)));
        for (auto it = tables.cbegin(); it != tables.cend(); ++it)
            ASSERT_TRUE(tw::test::writeFile(contents + QStringLiteral("/Resources/") + it.key() + QStringLiteral(".lproj/") + tableFile,
                                            stringsFileText(it.value())));
    }

    std::unique_ptr<OVTWScreenshotController> makeController()
    {
        // The same object serves as both reader and writer of the tool's own settings, so a write
        // during construction is visible through tallywick afterwards.
        return std::make_unique<OVTWScreenshotController>(tallywick, tallywick, screencapture);
    }

    QString coreServices;
    QString screenshots;
    MemoryDefaults tallywick;
    MemoryDefaults screencapture;
};

// One file-name case: the en table to write, extra tool settings, the name to test, and the
// expected result with its out-parameters.
struct NameCase {
    const char* what;
    Table table;             // the "en" table
    QVariantMap settings;    // screenshot-tool settings besides "location"
    QString name;
    bool screenshot;
    bool touchBar;
    // Expected screen number. Names without a screen group expect 1, and non-matches expect 0,
    // which is never compared because the out-parameters must then stay untouched.
    qint64 screen;
};

TEST_F(Recognition, NamesAreMatchedByTheToolsLocalizedFormats)
{
    const Table identity = identityTable();
    const QVariantMap none;
    // include-date set to false switches to the undated forms, such as "Screen Shot 2.png".
    const QVariantMap noDate{{QStringLiteral("include-date"), false}};
    const QString date = QStringLiteral("2024-03-05 at 10.11.12");
    // A made-up language that puts the name last and the screen number first.
    const Table reordered = withEntries(identity, {{QStringLiteral("%@ %@ at %@"), QStringLiteral("%2$@, %3$@ — %1$@")},
                                                   {QStringLiteral("%@ (%@)"), QStringLiteral("[%2$@] %1$@")},
                                                   {QStringLiteral("%@ %@(%@)"), QStringLiteral("#%3$@ %1$@ %2$@")}});
    // The same visible letter as one code point, U+00E9.
    const QString eAcute = QStringLiteral("\u00E9");
    // The same letter as a base letter followed by the combining acute accent, U+0301. The cases
    // expect the controller to match across the two forms.
    const QString eDecomposed = QStringLiteral("e\u0301");
    const Table composedFrench = withEntries(identity, {{QStringLiteral("Screen Shot"), QStringLiteral("Capture d’") + eAcute + QStringLiteral("cran")},
                                                        {QStringLiteral("Touch Bar Shot"), QStringLiteral("Barre ") + eAcute + QStringLiteral("cran")}});
    const Table decomposedFrench = withEntries(identity, {{QStringLiteral("Screen Shot"), QStringLiteral("Capture d’") + eDecomposed + QStringLiteral("cran")}});
    // A $ not followed by @ is literal text, and the matching case shows it must appear in the
    // file name unchanged.
    const Table literalDollar = withEntries(identity, {{QStringLiteral("%@ %@ at %@"), QStringLiteral("%@ $%@ at %@ US$")}});
    // Parentheses, plus and star in the base name must be matched literally, as the last two cases
    // show.
    const Table regexCharacters = withEntries(identity, {{QStringLiteral("Screen Shot"), QStringLiteral("Shot (a+b)*")}});

    // Read a case as base, then the date part, then an optional duplicate number directly followed
    // by an optional screen group in parentheses. For example, "Screen Shot <date> 3(2).png" is
    // duplicate 3 on screen 2, so screen is 2, while " 3.png" alone gives screen 1. The extension
    // must equal the configured type exactly, so .PNG fails under the default png.
    const NameCase cases[] = {
        {"plain name", identity, none, QStringLiteral("Screen Shot ") + date + QStringLiteral(".png"), true, false, 1},
        {"screen number", identity, none, QStringLiteral("Screen Shot ") + date + QStringLiteral(" (2).png"), true, false, 2},
        {"duplicate number", identity, none, QStringLiteral("Screen Shot ") + date + QStringLiteral(" 3.png"), true, false, 1},
        {"duplicate and screen", identity, none, QStringLiteral("Screen Shot ") + date + QStringLiteral(" 3(2).png"), true, false, 2},
        {"Touch Bar shot", identity, none, QStringLiteral("Touch Bar Shot ") + date + QStringLiteral(".png"), true, true, 1},
        {"Touch Bar shot on a screen", identity, none, QStringLiteral("Touch Bar Shot ") + date + QStringLiteral(" (4).png"), true, true, 4},
        {"extension in another case", identity, none, QStringLiteral("Screen Shot ") + date + QStringLiteral(".PNG"), false, false, 0},
        {"no extension", identity, none, QStringLiteral("Screen Shot ") + date, false, false, 0},
        {"configured type", identity, {{QStringLiteral("type"), QStringLiteral("jpg")}}, QStringLiteral("Screen Shot ") + date + QStringLiteral(".jpg"), true, false, 1},
        {"png while the type is jpg", identity, {{QStringLiteral("type"), QStringLiteral("jpg")}}, QStringLiteral("Screen Shot ") + date + QStringLiteral(".png"), false, false, 0},
        {"text before the name", identity, none, QStringLiteral("My Screen Shot ") + date + QStringLiteral(".png"), false, false, 0},
        {"no date while dates are on", identity, none, QStringLiteral("Screen Shot.png"), false, false, 0},
        {"time without digits", identity, none, QStringLiteral("Screen Shot 2024-03-05 at noon.png"), false, false, 0},
        {"Unicode digits", identity, none,
         QStringLiteral("Screen Shot \u0662\u0660\u0662\u0664-\u0660\u0663-\u0660\u0665 at \u0661\u0660.\u0661\u0661.\u0661\u0662 (\u0662).png"), true, false, 2},
        {"dates off: base name", identity, noDate, QStringLiteral("Screen Shot.png"), true, false, 1},
        {"dates off: duplicate", identity, noDate, QStringLiteral("Screen Shot 2.png"), true, false, 1},
        {"dates off: screen", identity, noDate, QStringLiteral("Screen Shot (3).png"), true, false, 3},
        {"dates off: duplicate and screen", identity, noDate, QStringLiteral("Screen Shot 2(3).png"), true, false, 3},
        {"dates off: a dated name", identity, noDate, QStringLiteral("Screen Shot ") + date + QStringLiteral(".png"), false, false, 0},
        {"dates off: extra text", identity, noDate, QStringLiteral("Screen Shot extra.png"), false, false, 0},
        {"dates off: a line feed after the name", identity, noDate, QStringLiteral("Screen Shot\n.png"), false, false, 0},
        {"custom name", identity, {{QStringLiteral("name"), QStringLiteral("Shot")}}, QStringLiteral("Shot ") + date + QStringLiteral(".png"), true, false, 1},
        {"custom name: the localized one no longer matches", identity, {{QStringLiteral("name"), QStringLiteral("Shot")}},
         QStringLiteral("Screen Shot ") + date + QStringLiteral(".png"), false, false, 0},
        {"custom name equal to the Touch Bar name is no Touch Bar shot", identity, {{QStringLiteral("name"), QStringLiteral("Touch Bar Shot")}},
         QStringLiteral("Touch Bar Shot ") + date + QStringLiteral(" (2).png"), true, false, 2},
        {"custom name holding \"$@\"", identity, {{QStringLiteral("name"), QStringLiteral("Shot$@")}},
         QStringLiteral("Shot$@ ") + date + QStringLiteral(".png"), true, false, 1},
        {"custom name: a period stands for a period only", identity, {{QStringLiteral("name"), QStringLiteral("v1.2")}},
         QStringLiteral("v1x2 ") + date + QStringLiteral(".png"), false, false, 0},
        {"empty custom name", identity, {{QStringLiteral("name"), QString(QLatin1String(""))}, {QStringLiteral("include-date"), false}},
         QStringLiteral(" 2.png"), true, false, 1},
        {"reordered: plain", reordered, none, QStringLiteral("2024-03-05, 10.11.12 — Screen Shot.png"), true, false, 1},
        {"reordered: Touch Bar name found wherever it stands", reordered, none, QStringLiteral("2024-03-05, 10.11.12 — Touch Bar Shot.png"), true, true, 1},
        {"reordered: screen first", reordered, none, QStringLiteral("[5] 2024-03-05, 10.11.12 — Screen Shot.png"), true, false, 5},
        {"reordered: screen number is not the last group", reordered, none, QStringLiteral("#6 2024-03-05, 10.11.12 — Screen Shot 2.png"), true, false, 6},
        {"composed table, decomposed name", composedFrench, none,
         QStringLiteral("Capture d’") + eDecomposed + QStringLiteral("cran ") + date + QStringLiteral(".png"), true, false, 1},
        {"decomposed table, composed name", decomposedFrench, none,
         QStringLiteral("Capture d’") + eAcute + QStringLiteral("cran ") + date + QStringLiteral(".png"), true, false, 1},
        {"composed Touch Bar name, decomposed file name", composedFrench, none,
         QStringLiteral("Barre ") + eDecomposed + QStringLiteral("cran ") + date + QStringLiteral(".png"), true, true, 1},
        {"literal dollar signs in the format", literalDollar, none, QStringLiteral("Screen Shot $2024-03-05 at 10.11.12 US$.png"), true, false, 1},
        {"regex characters in the base name are literal", regexCharacters, none, QStringLiteral("Shot (a+b)* ") + date + QStringLiteral(".png"), true, false, 1},
        {"regex characters do not act as operators", regexCharacters, none, QStringLiteral("Shot ab ") + date + QStringLiteral(".png"), false, false, 0},
    };
    // Each case rewrites the bundle and settings and builds a new controller, so no expression or
    // setting carries over between cases.
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeToolBundle({{QStringLiteral("en"), c.table}});
        // Replaces all tool settings with the case's own, then puts location back because SetUp's
        // value was wiped by the assignment.
        screencapture.values = c.settings;
        screencapture.values.insert(QStringLiteral("location"), screenshots);
        const auto controller = makeController();
        // Starts both out-parameters at values no match would produce, so the else branch can tell
        // that a failed match left them untouched.
        bool touchBar = !c.touchBar;
        qint64 screen = -1;
        EXPECT_EQ(controller->fileNameIsScreenshot(c.name, &touchBar, &screen), c.screenshot);
        if (c.screenshot) {
            EXPECT_EQ(touchBar, c.touchBar);
            EXPECT_EQ(screen, c.screen);
        } else {
            EXPECT_EQ(touchBar, !c.touchBar) << "out-parameters are left alone without a match";
            EXPECT_EQ(screen, -1);
        }
    }
}

TEST_F(Recognition, EachShippedLocalizationRecognisesItsOwnNames)
{
    // Uses the tables shipped with the project, located relative to the test source directory,
    // instead of a generated bundle.
    SystemPaths::setCoreServicesFolder(QStringLiteral(TW_TEST_SOURCE_DIR "/../Resources/CoreServices"));
    struct Case {
        const char* language;
        QString plain;
        QString screen;
        QString touchBar;
    };
    // Screen names use a duplicate-plus-screen form for en and es and a plain screen group for the
    // others. The ja names use full-width parentheses, and every case still expects screen 2.
    const Case cases[] = {
        {"en", "Screenshot 2024-03-05 at 10.11.12.png", "Screenshot 2024-03-05 at 10.11.12 3(2).png", "Touch Bar Shot 2024-03-05 at 10.11.12.png"},
        {"de-DE", "Bildschirmfoto 2024-03-05 um 10.11.12.png", "Bildschirmfoto 2024-03-05 um 10.11.12 (2).png", "Touch Bar-Foto 2024-03-05 um 10.11.12.png"},
        {"fr-CA", "Capture d’écran 2024-03-05 à 10.11.12.png", "Capture d’écran 2024-03-05 à 10.11.12 (2).png", "Capture de la Touch Bar 2024-03-05 à 10.11.12.png"},
        {"es", "Captura de pantalla 2024-03-05 a las 10.11.12.png", "Captura de pantalla 2024-03-05 a las 10.11.12 1(2).png", "Captura de la Touch Bar 2024-03-05 a las 10.11.12.png"},
        {"ja-JP", "スクリーンショット 2024-03-05 10.11.12.png", "スクリーンショット 2024-03-05 10.11.12（2）.png", "Touch Barのスクリーンショット 2024-03-05 10.11.12.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        setPreferredLanguage(QString::fromUtf8(c.language));
        const auto controller = makeController();
        // The initial values are the opposite of the expected first result, so the plain-name
        // check proves touchBar was written.
        bool touchBar = true;
        qint64 screen = 0;
        EXPECT_TRUE(controller->fileNameIsScreenshot(c.plain, &touchBar, &screen));
        EXPECT_FALSE(touchBar);
        EXPECT_TRUE(controller->fileNameIsScreenshot(c.screen, &touchBar, &screen));
        EXPECT_EQ(screen, 2);
        EXPECT_TRUE(controller->fileNameIsScreenshot(c.touchBar, &touchBar, &screen));
        EXPECT_TRUE(touchBar);
        // Expects a non-empty localized Touch Bar name for every shipped language.
        EXPECT_EQ(controller->touchBarShotName().isEmpty(), false);
    }
}

TEST_F(Recognition, TheAgentFindsTheToolStandInInsideItsOwnBundle)
{
    const QString previous = Bundle::mainBundle().bundlePath();
    Bundle::setMainBundlePath(tw::test::bundlePath() + QStringLiteral("/Contents/Helpers/TallywickAgent.app"));
    // With no core-services override, the expectations show the tool bundle being found inside the
    // test bundle's own tree, and the German table being used from it.
    SystemPaths::setCoreServicesFolder(QString());
    setPreferredLanguage(QStringLiteral("de"));
    const auto controller = makeController();
    const auto bundle = controller->screenCaptureUIBundle();
    Bundle::setMainBundlePath(previous);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), QStringLiteral("com.apple.screencaptureui"));
    EXPECT_TRUE(controller->fileNameIsScreenshot(QStringLiteral("Bildschirmfoto 2024-03-05 um 10.11.12.png")));
}

TEST_F(Recognition, UnsafeOrMissingFormatsStopTheBuildingAtThatExpression)
{
    struct Case {
        const char* what;
        Table changes;
        // The count follows the build order, so the cases show building stops at the first bad or
        // missing format. A bad screen format leaves 1, a bad duplicate format leaves 2, and a
        // width in the combined format leaves 3.
        int built;  // expressions built, in the order base, screen, duplicate, duplicate and screen
    };
    const Case cases[] = {
        {"complete table", {}, 4},
        {"printf specifier in the screen format", {{QStringLiteral("%@ (%@)"), QStringLiteral("%@ (%d)")}}, 1},
        {"argument beyond the count", {{QStringLiteral("%@ %@"), QStringLiteral("%@ %3$@")}}, 2},
        {"object specifier with a width", {{QStringLiteral("%@ %@(%@)"), QStringLiteral("%@ %@(%10@)")}}, 3},
        {"missing duplicate format", {{QStringLiteral("%@ %@"), QString()}}, 2},
        {"missing date format", {{QStringLiteral("%@ %@ at %@"), QString()}}, 0},
        {"missing base name", {{QStringLiteral("Screen Shot"), QString()}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeToolBundle({{QStringLiteral("en"), withEntries(identityTable(), c.changes)}});
        // A fresh recorder per case, so only this controller's construction messages are examined.
        auto logger = std::make_shared<RecordingLogger>();
        Log::addLogger(logger);
        const auto controller = makeController();
        // Flushes before removing the recorder, so messages still queued from construction reach
        // it.
        Log::flush();
        Log::removeLogger(logger);
        // Adds one for each built expression. Because building stops at the first failure, the
        // count alone tells which ones exist, and the next two checks pin the first and last.
        const int built = int(controller->baseRegex().has_value()) + int(controller->baseAndScreenRegex().has_value())
            + int(controller->baseAndDuplicateRegex().has_value()) + int(controller->baseAndDuplicateAndScreenRegex().has_value());
        EXPECT_EQ(built, c.built);
        EXPECT_EQ(controller->baseRegex().has_value(), c.built >= 1);
        EXPECT_EQ(controller->baseAndDuplicateAndScreenRegex().has_value(), c.built >= 4);
        bool trouble = false;
        for (const QString& line : logger->texts())
            trouble |= line.startsWith(QStringLiteral("Trouble initializing OVTWScreenshotController. Caught exception: "));
        EXPECT_EQ(trouble, c.built < 4);
        // What was built still works.
        EXPECT_EQ(controller->fileNameIsScreenshot(QStringLiteral("Screen Shot 2024-03-05 at 10.11.12.png")), c.built >= 1);
    }
}

TEST_F(Recognition, WithoutBaseNameNothingIsRecognisedAndNoTemplateIsSeeded)
{
    writeToolBundle({{QStringLiteral("en"), withEntries(identityTable(), {{QStringLiteral("Screen Shot"), QString()}})}});
    // Empties the tool's settings so the template is missing. The check at 316 then shows that
    // nothing is seeded without a base name.
    tallywick.values.clear();
    const auto controller = makeController();
    EXPECT_FALSE(controller->fileNameIsScreenshot(QStringLiteral("Touch Bar Shot 2024-03-05 at 10.11.12.png")));
    EXPECT_FALSE(tallywick.values.contains(QStringLiteral("autoRenameFormat")));
}

TEST_F(Recognition, TheTemplateIsSeededOnlyWhenMissing)
{
    // Gives en and de different base names, so the seeded template shows which table was used. The
    // de-AT case expects de to be chosen.
    writeToolBundle({{QStringLiteral("en"), withEntries(identityTable(), {{QStringLiteral("Screen Shot"), QStringLiteral("Screenshot")}})},
                     {QStringLiteral("de"), withEntries(identityTable(), {{QStringLiteral("Screen Shot"), QStringLiteral("Bildschirmfoto")}})}});
    struct Case {
        const char* what;
        QString language;
        QVariant existing;
        QVariantMap settings;
        QVariant expected;
    };
    const Case cases[] = {
        {"missing", "en", QVariant(), {}, QStringLiteral("Screenshot :$Counter3$")},
        {"missing, German", "de-AT", QVariant(), {}, QStringLiteral("Bildschirmfoto :$Counter3$")},
        {"missing, custom name set: still the localized name", "en", QVariant(), {{QStringLiteral("name"), QStringLiteral("Mine")}},
         QStringLiteral("Screenshot :$Counter3$")},
        {"present but empty", "en", QString(QLatin1String("")), {}, QString(QLatin1String(""))},
        {"present", "en", QStringLiteral("x:$Counter3$"), {}, QStringLiteral("x:$Counter3$")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setPreferredLanguage(c.language);
        // Replacing the whole object resets writes to 0. An invalid existing value means the key
        // is absent, while an empty string is present and must be kept.
        tallywick = MemoryDefaults(c.existing.isValid() ? QVariantMap{{QStringLiteral("autoRenameFormat"), c.existing}} : QVariantMap{});
        screencapture.values = c.settings;
        // The controller is built only for its effect on tallywick and is discarded at once.
        makeController();
        EXPECT_EQ(tallywick.values.value(QStringLiteral("autoRenameFormat")), c.expected);
        // Seeding writes exactly once and only when the key was missing. A present key, even an
        // empty one, causes no write.
        EXPECT_EQ(tallywick.writes, c.existing.isValid() ? 0 : 1);
    }
}

TEST_F(Recognition, LocationFallsBackToTheDesktopUnlessItNamesADirectory)
{
    writeToolBundle({{QStringLiteral("en"), identityTable()}});
    // Canonical path, because the expected locations are compared after links are resolved.
    const QString desktop = QDir(tw::test::homeDir() + QStringLiteral("/Desktop")).canonicalPath();
    const QString file = screenshots + QStringLiteral("/plain-file");
    ASSERT_TRUE(tw::test::writeFile(file, "x"));
    const QString linked = tw::test::makeTempDir(QStringLiteral("links")) + QStringLiteral("/shots-link");
    // Creates a link in a separate folder pointing at the screenshot folder, used by the link
    // case.
    ASSERT_EQ(::symlink(QFile::encodeName(screenshots).constData(), QFile::encodeName(linked).constData()), 0);
    const QString real = QDir(screenshots).canonicalPath();
    struct Case {
        const char* what;
        QVariant location;
        QString expected;
    };
    const Case cases[] = {
        {"an existing folder", screenshots, real},
        {"a folder reached through a link: the link is resolved", linked, real},
        {"unset", QVariant(), desktop},
        {"a file", file, desktop},
        {"a missing folder", screenshots + QStringLiteral("/missing"), desktop},
        {"a leading tilde is not expanded", QStringLiteral("~/Desktop/nothing-here"), desktop},
        {"not a text", 42, desktop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears all tool settings, so type and include-date fall back to their defaults, png and
        // true, which the loop checks.
        screencapture.values.clear();
        if (c.location.isValid())
            screencapture.values.insert(QStringLiteral("location"), c.location);
        const auto controller = makeController();
        // The location is expected as a file URL of the canonical directory with a trailing slash,
        // and only a string that names an existing directory is used. A tilde is taken literally,
        // so that case falls back to the desktop.
        EXPECT_EQ(controller->location(), QUrl::fromLocalFile(c.expected + QStringLiteral("/")));
        EXPECT_EQ(controller->type(), QStringLiteral("png"));
        EXPECT_TRUE(controller->includeDate());
    }
}

TEST_F(Recognition, AFileMustLieDirectlyInTheScreenshotFolder)
{
    writeToolBundle({{QStringLiteral("en"), identityTable()}});
    // The leading slash lets the name be appended directly to any folder path. It is a Touch Bar
    // shot on screen 3, which is what every matching case checks in the info.
    const QString name = QStringLiteral("/Touch Bar Shot 2024-03-05 at 10.11.12 (3).png");
    const QString other = tw::test::makeTempDir(QStringLiteral("other"));
    const QString linked = tw::test::makeTempDir(QStringLiteral("links")) + QStringLiteral("/shots-link");
    ASSERT_EQ(::symlink(QFile::encodeName(screenshots).constData(), QFile::encodeName(linked).constData()), 0);
    QDir().mkpath(screenshots + QStringLiteral("/sub"));
    // One controller serves every case, since only the URL varies.
    const auto controller = makeController();

    struct Case {
        const char* what;
        QUrl url;
        bool screenshot;
    };
    // A file counts only when its parent resolves to the screenshot folder itself. Dot segments
    // and links that lead there are accepted, but a subfolder or another folder is not, even with
    // a valid name.
    const Case cases[] = {
        {"in the folder", QUrl::fromLocalFile(screenshots + name), true},
        {"the folder written with a dot segment", QUrl::fromLocalFile(screenshots + QStringLiteral("/sub/..") + name), true},
        {"through a symbolic link to the folder", QUrl::fromLocalFile(linked + name), true},
        {"in a subfolder", QUrl::fromLocalFile(screenshots + QStringLiteral("/sub") + name), false},
        {"in another folder", QUrl::fromLocalFile(other + name), false},
        {"not a file URL", QUrl(QStringLiteral("https://example.com") + name), false},
        {"not a screenshot name", QUrl::fromLocalFile(screenshots + QStringLiteral("/notes.png")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool touchBar = false;
        qint64 screen = 0;
        EXPECT_EQ(controller->fileURLIsScreenshot(c.url, &touchBar, &screen), c.screenshot);
        // A null pointer is expected exactly when the URL is not a screenshot, so bool(info) is
        // compared with the same expectation.
        const ScreenshotInfoPtr info = controller->screenshotInfoForFileURL(c.url);
        EXPECT_EQ(bool(info), c.screenshot);
        if (info) {
            EXPECT_EQ(info->fileURL(), c.url);
            EXPECT_TRUE(info->isTouchBarShot());
            EXPECT_EQ(info->screenNumber(), 3);
        }
    }
}

TEST_F(Recognition, AnUnreadableParentIsLoggedAndRejected)
{
    writeToolBundle({{QStringLiteral("en"), identityTable()}});
    const auto controller = makeController();
    // Flushes construction messages before attaching the recorder, so it sees only what the URL
    // check logs.
    Log::flush();
    auto logger = std::make_shared<RecordingLogger>();
    Log::addLogger(logger);
    const bool result = controller->fileURLIsScreenshot(
        QUrl::fromLocalFile(QStringLiteral("/nonexistent-folder/Screen Shot 2024-03-05 at 10.11.12.png")));
    Log::flush();
    Log::removeLogger(logger);
    EXPECT_FALSE(result);
    // Exactly one line is expected: the failure to identify the missing parent folder. The name
    // itself would otherwise match.
    ASSERT_EQ(logger->texts().size(), 1);
    EXPECT_TRUE(logger->texts().first().startsWith(QStringLiteral("Could not get file system identifier: ")));
}

TEST_F(Recognition, TheOlderInterfaceServerTableIsTheFallback)
{
    // Only the older bundle exists, with its own identifier and table file name. Its base name
    // differs from the default, so the passing check at 449 shows its table was used.
    writeToolBundle({{QStringLiteral("en"), withEntries(identityTable(), {{QStringLiteral("Screen Shot"), QStringLiteral("Old Shot")}})}},
                    QStringLiteral("SystemUIServer.app"), QStringLiteral("com.apple.systemuiserver"), QStringLiteral("ScreenCapture.strings"));
    auto logger = std::make_shared<RecordingLogger>();
    Log::addLogger(logger);
    const auto controller = makeController();
    Log::flush();
    Log::removeLogger(logger);
    EXPECT_TRUE(logger->contains(QStringLiteral("Could not load screencaptureui.app bundle")));
    EXPECT_TRUE(controller->fileNameIsScreenshot(QStringLiteral("Old Shot 2024-03-05 at 10.11.12.png")));
}

TEST_F(Recognition, MissingBundlesAndTablesAreLoggedAndGiveAnEmptyTable)
{
    struct Case {
        const char* what;
        // Each case's setup runs after the core-services folder is emptied. The lambdas capture
        // this so they can call writeToolBundle.
        std::function<void()> prepare;
        QStringList lines;
    };
    const Case cases[] = {
        {"no bundle", [] {}, {QStringLiteral("Could not load screencaptureui.app bundle"), QStringLiteral("Could not load SystemUIServer.app bundle")}},
        {"no table in the chosen localization",
         [this] {
             // Writes only Info.plist, then an empty en.lproj, so the localization exists but has
             // no table.
             writeToolBundle({});
             QDir().mkpath(coreServices + QStringLiteral("/screencaptureui.app/Contents/Resources/en.lproj"));
         },
         {QStringLiteral("Could not find Localizable.strings from com.apple.screencaptureui")}},
        {"a malformed table",
         [this] {
             writeToolBundle({});
             // The first entry lacks its semicolon and the second has no value, so the file cannot
             // be parsed.
             tw::test::writeFile(coreServices + QStringLiteral("/screencaptureui.app/Contents/Resources/en.lproj/Localizable.strings"),
                                 "\"Screen Shot\" = \"Screenshot\"\n\"Touch Bar Shot\" = ;");
         },
         {QStringLiteral("Could not load Localizable.strings from com.apple.screencaptureui")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases leave bundles behind, so the folder is recreated empty before each setup.
        QDir(coreServices).removeRecursively();
        QDir().mkpath(coreServices);
        c.prepare();
        auto logger = std::make_shared<RecordingLogger>();
        Log::addLogger(logger);
        const auto controller = makeController();
        // Every failure mode is expected to leave the table empty, with no base expression, so
        // nothing is recognised.
        EXPECT_TRUE(controller->stringsForNameDateTime().isEmpty());
        Log::flush();
        Log::removeLogger(logger);
        for (const QString& line : c.lines)
            EXPECT_TRUE(logger->contains(line)) << line.toStdString();
        EXPECT_FALSE(controller->baseRegex().has_value());
        EXPECT_FALSE(controller->fileNameIsScreenshot(QStringLiteral("Screen Shot 2024-03-05 at 10.11.12.png")));
    }
}

TEST_F(Recognition, SettingsAreLoggedAfterBuilding)
{
    writeToolBundle({{QStringLiteral("en"), identityTable()}});
    screencapture.values.insert(QStringLiteral("include-date"), false);
    screencapture.values.insert(QStringLiteral("type"), QStringLiteral("jpg"));
    auto logger = std::make_shared<RecordingLogger>();
    Log::addLogger(logger);
    // Verbose level is needed for the settings lines. The old level is saved and restored at 504,
    // after the flush, so no queued line is filtered by the restored level.
    const quint32 level = Log::level();
    Log::setLevel(LogLevelVerbose);
    const auto controller = makeController();
    Log::flush();
    Log::setLevel(level);
    Log::removeLogger(logger);
    const QStringList lines = logger->texts();
    EXPECT_TRUE(lines.contains(QStringLiteral("CurrentLanguage: en")));
    // The column-aligned labels must match exactly, and the location line repeats the controller's
    // own location in encoded form.
    EXPECT_TRUE(lines.contains(QStringLiteral("       Location: ") + QString::fromUtf8(controller->location().toEncoded())));
    EXPECT_TRUE(lines.contains(QStringLiteral("         Format: jpg")));
    EXPECT_TRUE(lines.contains(QStringLiteral("    IncludeDate: NO")));
    // Exactly one time-format line, showing a quoted format and a quoted sample that contains at
    // least one digit.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^Med Time Format: \".+\" -> \".*\\d.*\"$"))).size(), 1);
    // The first expression alternates the base name and the Touch Bar name inside a named group,
    // anchored at both ends.
    EXPECT_TRUE(lines.contains(QStringLiteral("Regex1: ^((?<name>Screen Shot|Touch Bar Shot))$")));
    // The filter is a substring match, so each of the four expression log lines must appear once
    // with a "<" after the label.
    for (const char* n : {"Regex1: <", "Regex2: <", "Regex3: <", "Regex4: <"})
        EXPECT_EQ(lines.filter(QString::fromUtf8(n)).size(), 1) << n;
}

TEST(RegexEscaping, SpecialCharactersAreEscapedAndSpecifiersSurvive)
{
    struct Case {
        QString text;
        QString escaped;
    };
    // Regex metacharacters gain a backslash. A $ is escaped unless an @ follows, so %1$@ and $@
    // stay intact. In "$$@" only the first $ is escaped, giving \$$@. Period, caret, hyphen and
    // percent are left as they are by this function.
    const Case cases[] = {
        {"%@ (%@)", "%@ \\(%@\\)"},
        {"a\\b|c*d+e?f{g}h[i]", "a\\\\b\\|c\\*d\\+e\\?f\\{g\\}h\\[i\\]"},
        {"%1$@ %2$@", "%1$@ %2$@"},
        {"$5 and $@ and $", "\\$5 and $@ and \\$"},
        {"$$@", "\\$$@"},
        {". ^ - %", ". ^ - %"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OVTWScreenshotController::escapedStringForRegex(c.text), c.escaped) << c.text.toStdString();
    // A null input must give a null result, distinct from the empty result for an empty string
    // above.
    EXPECT_TRUE(OVTWScreenshotController::escapedStringForRegex(QString()).isNull());
}

TEST(Localization, TheBestLocalizationOfABundleIsChosen)
{
    const QString root = tw::test::makeTempDir(QStringLiteral("bundle"));
    // Builds a bundle named name with one empty folder per localization. The identifier is the
    // name without .app, and the development region is written only when it is given.
    auto makeBundle = [&](const QString& name, const QStringList& localizations, const QString& development) {
        const QString path = root + QLatin1Char('/') + name;
        QVariantMap info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.") + QString(name).remove(QStringLiteral(".app"))}};
        if (!development.isEmpty())
            info.insert(QStringLiteral("CFBundleDevelopmentRegion"), development);
        tw::test::writeFile(path + QStringLiteral("/Contents/Info.plist"), PropertyList::toXml(info));
        for (const QString& l : localizations)
            QDir().mkpath(path + QStringLiteral("/Contents/Resources/") + l + QStringLiteral(".lproj"));
        return Bundle::bundleWithPath(path);
    };
    const auto many = makeBundle(QStringLiteral("many.app"),
                                 {"Base", "English", "de", "de_CH", "en_GB", "fr", "ja", "pt", "pt-PT", "pt_BR", "zh_CN", "zh_TW"}, "fr");
    const auto few = makeBundle(QStringLiteral("few.app"), {"de", "ja"}, QString());
    struct Case {
        std::shared_ptr<Bundle> bundle;
        QString wanted;
        QString expected;
    };
    const Case cases[] = {
        {many, "de_CH", "de_CH"},       // exact
        {many, "de-CH", "de_CH"},       // same canonical language
        {many, "de-AT", "de"},          // same language, no region on one side
        {many, "en", "English"},        // old folder names are languages too
        {many, "en-GB", "en_GB"},
        {many, "en-US", "English"},
        {many, "pt-BR", "pt_BR"},
        {many, "pt_PT", "pt-PT"},
        {many, "pt", "pt"},
        {many, "zh-Hant-TW", "zh_TW"},  // the region implies the script
        {many, "zh-Hans-CN", "zh_CN"},
        {many, "ja_JP", "ja"},
        {many, "ko", "fr"},             // nothing fits: the development localization
        {few, "ko", "en"},              // no development localization, none preferred
        {few, "", "en"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ovLocalizationForString(*c.bundle, c.wanted), c.expected) << c.wanted.toStdString();
}

TEST(Localization, PreferredLanguageComesFromTheGlobalDomainThenTheEnvironment)
{
    // With a list present, its first entry is returned as given, region included.
    Preferences::setAppValue(QStringLiteral("AppleLanguages"), QVariantList{QStringLiteral("ja-JP"), QStringLiteral("en")}, OVGlobalPreferencesDomain);
    EXPECT_EQ(PreferredLanguageCode(), QStringLiteral("ja-JP"));

    Preferences::setAppValue(QStringLiteral("AppleLanguages"), QVariantList{}, OVGlobalPreferencesDomain);
    // Saves the locale variables so they can be put back at the end. The higher-priority ones are
    // then removed, so only LANG decides.
    const QByteArray language = qgetenv("LANGUAGE"), lang = qgetenv("LANG"), all = qgetenv("LC_ALL"), messages = qgetenv("LC_MESSAGES");
    qunsetenv("LANGUAGE");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    // The encoding suffix is dropped and the underscore becomes a hyphen, so de_AT.UTF-8 gives
    // de-AT.
    qputenv("LANG", "de_AT.UTF-8");
    EXPECT_EQ(PreferredLanguageCode(), QStringLiteral("de-AT"));
    // The C locale carries no language, and the expected result is en.
    qputenv("LANG", "C");
    EXPECT_EQ(PreferredLanguageCode(), QStringLiteral("en"));
    // A non-string entry in the list is expected to be ignored, leaving LANG=C to give en again.
    Preferences::setAppValue(QStringLiteral("AppleLanguages"), QVariantList{42}, OVGlobalPreferencesDomain);
    EXPECT_EQ(PreferredLanguageCode(), QStringLiteral("en")) << "a mistyped entry counts as missing";
    qputenv("LANGUAGE", language);
    qputenv("LANG", lang);
    qputenv("LC_ALL", all);
    qputenv("LC_MESSAGES", messages);
    // Removes the global list, so later tests do not inherit it.
    Preferences::setAppValue(QStringLiteral("AppleLanguages"), QVariant(), OVGlobalPreferencesDomain);
}

} // namespace
