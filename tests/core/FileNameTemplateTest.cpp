// File-name template: token expansion in fixed locales and time zones, the counter rules,
// and the dimensions of real files.
#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "core/FileFormat.h"
#include "core/FileNameTemplate.h"
#include "core/Processor.h"
#include "core/ScreenshotInfo.h"
#include "platform/base/Log.h"
#include "support/PipelineFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace {

using namespace tw::test;

// 2021-03-05 10:11:12 in Berlin.
const QDateTime kDate(QDate(2021, 3, 5), QTime(9, 11, 12), Qt::UTC);
// The en_US time tokens below put this character between the time and AM.
const QString NNBSP = QString(QChar(0x202F));

FileFormatPtr pngFormat()
{
    // Returns the table's own PNG entry, so the processor's identity checks see the same object.
    return ovFileFormatForExtension(FileFormat::allFileFormats(), "png");
}

FileFormatPtr pdfFormat()
{
    return ovFileFormatForExtension(FileFormat::allFileFormats(), "pdf");
}

// Sets the C locale and time zone for the whole process with overwrite. The values stay for later
// tests, so each test that depends on them sets its own.
void useLocale(const char* locale, const char* zone)
{
    setenv("LC_ALL", locale, 1);
    setenv("TZ", zone, 1);
}

QString expand(const QStringList& components, const QDateTime& date = kDate, QSizeF dims = QSizeF(1440.7, 900.2),
               qint64 count = 42)
{
    // The components come from the current calendar, which follows the locale and zone set by
    // useLocale. This is how the th_TH case gets its own year.
    const DateComponents c = Calendar::currentCalendar().components(FileNameTemplate::DateComponentUnits, date);
    return Processor::fileNameByAutomaticRenamingFromComponents(components, date, dims, c, count);
}

struct TokenCase {
    const char* locale;
    QString token;
    QString expected;
};

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

// Each case sets its own locale but always Berlin time, so kDate reads 10:11:12 on 5 March.
TEST_P(TokenTable, ExpandsInLocaleAndTimeZone)
{
    const TokenCase& c = GetParam();
    useLocale(c.locale, "Europe/Berlin");
    EXPECT_EQ(expand({c.token}), c.expected) << qPrintable(c.token) << " in " << c.locale;
}

// Worked numbers: Dimensions1 and Dimensions2 truncate 1440.7 by 900.2 to 1440 and 900. Counter3
// and Counter4 pad 42 with zeros to three and four digits, while Counter1 and Counter2 leave it as
// 42.
INSTANTIATE_TEST_SUITE_P(
    AllTokens, TokenTable,
    ::testing::Values(
        // en_US: "/" of the short date and ":" of times are replaced.
        TokenCase{"en_US.UTF-8", "$DateShort$", "3-5-21"},
        TokenCase{"en_US.UTF-8", "$DateMedium$", "Mar 5, 2021"},
        TokenCase{"en_US.UTF-8", "$DateLong$", "March 5, 2021"},
        TokenCase{"en_US.UTF-8", "$DateFull$", "Friday, March 5, 2021"},
        TokenCase{"en_US.UTF-8", "$DateYY$", "21"},
        TokenCase{"en_US.UTF-8", "$DateYYYY$", "2021"},
        TokenCase{"en_US.UTF-8", "$DateM$", "3"},
        TokenCase{"en_US.UTF-8", "$DateMM$", "03"},
        TokenCase{"en_US.UTF-8", "$DateD$", "5"},
        TokenCase{"en_US.UTF-8", "$DateDD$", "05"},
        TokenCase{"en_US.UTF-8", "$TimeShort$", "10.11" + NNBSP + "AM"},
        TokenCase{"en_US.UTF-8", "$TimeMedium$", "10.11.12" + NNBSP + "AM"},
        TokenCase{"en_US.UTF-8", "$TimeLong$", "10.11.12" + NNBSP + "AM GMT+1"},
        TokenCase{"en_US.UTF-8", "$TimeFull$", "10.11.12" + NNBSP + "AM Central European Standard Time"},
        TokenCase{"en_US.UTF-8", "$TimeH$", "10"},
        TokenCase{"en_US.UTF-8", "$TimeHH$", "10"},
        TokenCase{"en_US.UTF-8", "$TimeM$", "11"},
        TokenCase{"en_US.UTF-8", "$TimeMM$", "11"},
        TokenCase{"en_US.UTF-8", "$TimeS$", "12"},
        TokenCase{"en_US.UTF-8", "$TimeSS$", "12"},
        TokenCase{"en_US.UTF-8", "$Counter1$", "42"},
        TokenCase{"en_US.UTF-8", "$Counter2$", "42"},
        TokenCase{"en_US.UTF-8", "$Counter3$", "042"},
        TokenCase{"en_US.UTF-8", "$Counter4$", "0042"},
        TokenCase{"en_US.UTF-8", "$Dimensions1$", "1440x900"},
        TokenCase{"en_US.UTF-8", "$Dimensions2$", "1440 x 900"},
        // Another locale's styles and 24-hour clock; the dotted short date stays.
        TokenCase{"de_DE.UTF-8", "$DateShort$", "05.03.21"},
        TokenCase{"de_DE.UTF-8", "$DateFull$", "Freitag, 5. März 2021"},
        TokenCase{"de_DE.UTF-8", "$TimeShort$", "10.11"},
        TokenCase{"de_DE.UTF-8", "$TimeLong$", "10.11.12 MEZ"},
        // The locale's own calendar (Buddhist era) feeds the number tokens.
        TokenCase{"th_TH.UTF-8", "$DateYYYY$", "2564"},
        // Letter case matters: not a token.
        TokenCase{"en_US.UTF-8", "$date$", "$date$"},
        TokenCase{"en_US.UTF-8", "$datemedium$", "$datemedium$"},
        TokenCase{"en_US.UTF-8", "$$", "$$"}));

TEST(FileNameTemplate, TableHoldsTheTwentySixTokensOnce)
{
    // Twenty-six entries, one for each token in the table above.
    EXPECT_EQ(FileNameTemplate::allTokens().size(), 26);
    // A set built from the list has the same size only when no token appears twice.
    EXPECT_EQ(QSet<QString>(FileNameTemplate::allTokens().begin(), FileNameTemplate::allTokens().end()).size(), 26);
}

TEST(FileNameTemplate, TimeZoneDecidesTheNumbers)
{
    // Tokyo is nine hours ahead of UTC, so kDate's 09:11 UTC becomes 18:11.
    useLocale("en_US.UTF-8", "Asia/Tokyo");
    // 09:11 UTC is 18:11 in Tokyo; late in the day UTC is the next day there.
    EXPECT_EQ(expand({"$TimeHH$", ".", "$TimeMM$"}), "18.11");
    // 20:00 UTC on 31 December is 05:00 on 1 January 2022 in Tokyo. Year, month and day all roll
    // over, and TimeH gives an unpadded 5.
    const QDateTime late(QDate(2021, 12, 31), QTime(20, 0, 0), Qt::UTC);
    EXPECT_EQ(expand({"$DateYYYY$", "$DateMM$", "$DateDD$", " ", "$TimeH$"}, late), "20220101 5");
}

TEST(FileNameTemplate, YearsRelativeTo2000)
{
    // UTC keeps each noon date below on its own calendar day.
    useLocale("en_US.UTF-8", "UTC");
    const struct {
        int year;
        QString yy;
    } cases[] = {{2021, "21"}, {2005, "05"}, {2000, "00"}, {1999, "-1"}, {1990, "-10"}};
    for (const auto& c : cases)
        EXPECT_EQ(expand({"$DateYY$"}, QDateTime(QDate(c.year, 6, 1), QTime(12, 0), Qt::UTC)), c.yy) << c.year;
}

TEST(FileNameTemplate, LiteralsAndSeparators)
{
    useLocale("en_US.UTF-8", "Europe/Berlin");
    // Literal components are copied as they are and joined with nothing in between.
    EXPECT_EQ(expand({"Shot", "$DateYYYY$", "-", "$DateMM$", "-", "$DateDD$"}), "Shot2021-03-05");
    // Literal slashes become hyphens; a component can never hold ":" but the whole text is cleaned too.
    EXPECT_EQ(expand({"a/b", " ", "$TimeHH$"}), "a-b 10");
    // No components and a single empty component both give an empty name.
    EXPECT_EQ(expand({}), "");
    EXPECT_EQ(expand({""}), "");
    // A null template splits into no components at all.
    EXPECT_TRUE(FileNameTemplate::componentsOfTemplate(QString()).isEmpty());
    // Splitting is on ':', and two colons in a row leave an empty component between them. The
    // colons themselves never reach the name.
    EXPECT_EQ(FileNameTemplate::componentsOfTemplate("Shot:$Counter1$::x"), QStringList({"Shot", "$Counter1$", "", "x"}));
}

TEST(FileNameTemplate, MissingDateGivesEmptyDateTokens)
{
    useLocale("en_US.UTF-8", "UTC");
    // The brackets and the counter survive, while every date and time token becomes empty.
    const QStringList all = {"[", "$DateShort$", "$DateYYYY$", "$TimeFull$", "$TimeSS$", "]", "$Counter1$"};
    // An invalid QDateTime with empty components stands for a file that has no date, and the
    // counter is 7.
    EXPECT_EQ(Processor::fileNameByAutomaticRenamingFromComponents(all, QDateTime(), QSizeF(), DateComponents(), 7),
              "[]7");
}

TEST(FileNameTemplate, DimensionsCutTowardZero)
{
    // 0.99 becomes 0 and 1.99 becomes 1, so dimensions are truncated, not rounded.
    EXPECT_EQ(expand({"$Dimensions1$"}, kDate, QSizeF(0.99, 1.99)), "0x1");
    EXPECT_EQ(expand({"$Dimensions2$"}, kDate, QSizeF(0, 0)), "0 x 0");
    // A width beyond the qint64 range becomes its maximum, and -3.7 is cut toward zero to -3.
    EXPECT_EQ(expand({"$Dimensions1$"}, kDate, QSizeF(1e30, -3.7)), "9223372036854775807x-3");
}

TEST(FileNameTemplate, CounterNeverOverflows)
{
    // Positive values advance by one. The negative values tested restart at 1, and the maximum
    // wraps to 1 instead of overflowing.
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    const struct {
        qint64 stored, next;
    } cases[] = {{0, 1}, {41, 42}, {-1, 1}, {std::numeric_limits<qint64>::min(), 1}, {max - 1, max}, {max, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(FileNameTemplate::nextCounterValue(c.stored), c.next) << c.stored;
    // A negative counter passed straight to expansion is not reset and is formatted as -005.
    EXPECT_EQ(expand({"$Counter4$"}, kDate, {}, -5), "-005");
}

// The full operation on a real screenshot file with the real settings store.
class TemplateOnFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // UTC is set so the date comparison against the current UTC day holds.
        useLocale("en_US.UTF-8", "UTC");
        folder = makeTempDir("template");
        // Both rename settings are removed so each test starts with no stored counter and no
        // template.
        defaults.removeObjectForKey(DefaultsKey::autoRenameCount);
        defaults.removeObjectForKey(DefaultsKey::autoRenameFormat);
        recorder = std::make_shared<RecordingLogger>();
        Log::addLogger(recorder);
    }
    // The logger is detached so it collects nothing from later tests.
    void TearDown() override { Log::removeLogger(recorder); }

    QString nameFor(const QString& templateText, const QString& file, const FileFormatPtr& format)
    {
        // A null template removes the setting instead of storing an empty string, which lets tests
        // cover the absent case.
        if (templateText.isNull())
            defaults.removeObjectForKey(DefaultsKey::autoRenameFormat);
        else
            defaults.setObject(templateText, DefaultsKey::autoRenameFormat);
        // The record holds only the file URL; the date and dimension tokens are read from the file
        // itself.
        ScreenshotInfo info(QUrl::fromLocalFile(file), false, 1);
        // Unlike expand, this entry point reads the stored counter and writes back the next value.
        return processor.fileNameByAutomaticRenamingFromInfo(info, format);
    }

    QString folder;
    AppUserDefaults& defaults = AppUserDefaults::sharedTallywickDefaults();
    Processor processor;
    std::shared_ptr<RecordingLogger> recorder;
};

TEST_F(TemplateOnFile, CounterAdvancesOncePerScreenshotAndIsStored)
{
    const QString png = folder + "/shot.png";
    ASSERT_TRUE(writePNG(png, 10, 10));
    // The stored value is 41, so the next value, 42, is used by both counter tokens in one name.
    defaults.setInteger(41, DefaultsKey::autoRenameCount);
    // Counter3 pads 42 to 042 and Counter1 leaves it as is. The '-' between the colons is a
    // literal component.
    EXPECT_EQ(nameFor("Shot:$Counter3$:-:$Counter1$", png, pngFormat()), "Shot042-42");
    EXPECT_EQ(defaults.integerForKey(DefaultsKey::autoRenameCount), 42);
    // What another process reads from the store: written through, not only cached.
    EXPECT_EQ(storedValue(DefaultsKey::autoRenameCount), QVariant(qint64(42)));

    // At the maximum the counter restarts at 1 rather than overflowing.
    defaults.setInteger(std::numeric_limits<qint64>::max(), DefaultsKey::autoRenameCount);
    EXPECT_EQ(nameFor("$Counter1$", png, pngFormat()), "1");
    // A stored negative value restarts at 1, which Counter2 pads to 01.
    defaults.setInteger(-7, DefaultsKey::autoRenameCount);
    EXPECT_EQ(nameFor("$Counter2$", png, pngFormat()), "01");
}

TEST_F(TemplateOnFile, NoCounterTokenLeavesTheCounterAlone)
{
    const QString png = folder + "/shot.png";
    ASSERT_TRUE(writePNG(png, 10, 10));
    // A template with no counter token never creates the counter setting.
    EXPECT_EQ(nameFor("Plain", png, pngFormat()), "Plain");
    EXPECT_FALSE(defaults.objectForKey(DefaultsKey::autoRenameCount).isValid());
    // With no template setting at all the name is empty, and the counter is still untouched.
    EXPECT_EQ(nameFor(QString(), png, pngFormat()), "");
    EXPECT_FALSE(defaults.objectForKey(DefaultsKey::autoRenameCount).isValid());
}

TEST_F(TemplateOnFile, CreationDateOfTheFileFeedsTheDateTokens)
{
    const QString png = folder + "/shot.png";
    ASSERT_TRUE(writePNG(png, 10, 10));
    // Read in UTC to match the zone set in SetUp.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    const QString name = nameFor("$DateYYYY$:-:$DateMM$:-:$DateDD$", png, pngFormat());
    // The file was made just now (around midnight the day may have turned).
    EXPECT_TRUE(name == today.toString("yyyy-MM-dd") || name == today.addDays(-1).toString("yyyy-MM-dd")) << qPrintable(name);
}

TEST_F(TemplateOnFile, DimensionsInPointsOfImagesAndPDFs)
{
    const QString retina = folder + "/retina.png";
    // 2880 by 1800 pixels at 144 dpi is 1440 by 900 points, pixels times 72 over the resolution.
    ASSERT_TRUE(writePNG(retina, 2880, 1800, 144));
    EXPECT_EQ(nameFor("$Dimensions1$", retina, pngFormat()), "1440x900");
    const QString plain = folder + "/plain.png";
    // A resolution of 0 leaves the pixel size, 30 by 20, as the dimensions.
    ASSERT_TRUE(writePNG(plain, 30, 20, 0));
    EXPECT_EQ(nameFor("$Dimensions2$", plain, pngFormat()), "30 x 20");

    const QString pdf = folder + "/page.pdf";
    ASSERT_TRUE(writePDF(pdf, QSizeF(612, 792)));
    // A PDF's dimensions are its page size in points, with no rendering step.
    EXPECT_EQ(nameFor("$Dimensions1$", pdf, pdfFormat()), "612x792");
}

TEST_F(TemplateOnFile, UnreadableDimensionsAreZero)
{
    const QString broken = folder + "/broken.pdf";
    ASSERT_TRUE(writeFile(broken, "not a pdf at all"));
    // A file that is not a PDF gives 0x0 and logs both the failed open and the missing first page.
    EXPECT_EQ(nameFor("$Dimensions1$", broken, pdfFormat()), "0x0");
    // Flushed first so every pending line has reached the recorder before it is searched.
    Log::flush();
    EXPECT_TRUE(recorder->contains("Could not open PDF document " + broken));
    EXPECT_TRUE(recorder->contains("Could not get first page of PDF " + broken));

    recorder->clear();
    const QString corrupt = folder + "/corrupt.png";
    ASSERT_TRUE(writeFile(corrupt, "\x89PNG\r\n\x1a\n garbage"));
    // A .png file that holds junk also gives 0 x 0, but unlike the broken PDF it logs nothing.
    EXPECT_EQ(nameFor("$Dimensions2$", corrupt, pngFormat()), "0 x 0");
    Log::flush();
    EXPECT_TRUE(recorder->texts().isEmpty()) << qPrintable(recorder->texts().join("\n"));
}

} // namespace
