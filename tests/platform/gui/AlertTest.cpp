// Alerts as sheets, whoever made their texts: none grows past its screen.
#include "platform/gui/Alert.h"
#include "platform/gui/Sheet.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QString repeated(const QString& part, qsizetype size)
{
    QString text;
    while (text.size() < size)
        text += part;
    text.truncate(size);
    return text;
}

TEST(AlertTest, AnErrorSheetOfAnyTextFitsItsScreen)
{
    QMainWindow window;
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Texts no one shortened: a server's words, a path, the system's reason.
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"one long word", repeated(QStringLiteral("Ab9+:="), 30000)},
        {"words", repeated(QStringLiteral("Lorem ipsum dolor "), 30000)},
        {"wide characters", repeated(QStringLiteral("漢字"), 30000)},
        {"line breaks", repeated(QStringLiteral("a\n"), 30000)},
        // A plain label breaks lines at these too (a Linux file name may hold them).
        {"carriage returns", repeated(QStringLiteral("a\r"), 30000)},
        {"CR LF", repeated(QStringLiteral("a\r\n"), 30000)},
        {"line separators", repeated(QStringLiteral("a\u2028"), 30000)},
        {"paragraph separators", repeated(QStringLiteral("a\u2029"), 30000)},
        {"next lines", repeated(QStringLiteral("a\u0085"), 30000)},
        {"vertical tabs and form feeds", repeated(QStringLiteral("a\v\f"), 30000)},
    };
    for (const auto& c : cases) {
        const QString description = "Start " + c.text + " end.";
        const Error error(NSCocoaErrorDomain, NSFileWriteUnknownError,
                          {{NSLocalizedDescriptionKey, description},
                           {NSLocalizedFailureReasonErrorKey, "Because " + c.text + " failed."},
                           {NSLocalizedRecoverySuggestionErrorKey, "Try " + c.text + " again."}});
        ASSERT_TRUE(Alert::presentErrorSheet(&window, error)) << c.what;
        auto* sheet = qobject_cast<QMessageBox*>(Sheet::attachedSheet(&window));
        ASSERT_NE(sheet, nullptr) << c.what;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet)) << c.what;
        // Both ends stay, around an ellipsis for the middle.
        EXPECT_TRUE(sheet->text().startsWith("Start " + c.text.left(4))) << c.what;
        EXPECT_TRUE(sheet->text().endsWith(c.text.right(4) + " end.")) << c.what;
        EXPECT_TRUE(sheet->text().contains(QStringLiteral("…"))) << c.what;
        EXPECT_TRUE(sheet->informativeText().endsWith(" again.")) << c.what;
        const QRect screen = sheet->screen()->availableGeometry();
        EXPECT_LE(sheet->frameGeometry().height(), screen.height()) << c.what << ": " << sheet->frameGeometry().height();
        // A word too long for any line makes a message box as wide as a small screen, no wider.
        EXPECT_LE(sheet->width(), screen.width()) << c.what << ": " << sheet->width();
        Sheet::cancel(&window);
        EXPECT_EQ(Sheet::attachedSheet(&window), nullptr) << c.what;
    }
}

} // namespace
