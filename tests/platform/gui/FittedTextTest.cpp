/*
 * Checks two text-fitting helpers against the metrics of the font they are drawn in.
 * ovElidedToWidth is given five cases, from a name that fits exactly to a width of one pixel, and
 * each result is checked for shape, for width and for keeping as many characters as fit.
 * ovWrappingToolTip must return rich text whose plain text, with its line breaks dropped, is the
 * name exactly as written, and whose lines each fit half the primary screen.
 */
#include "platform/gui/FittedText.h"

#include <QApplication>
#include <QScreen>
#include <QToolTip>
#include <QTextDocumentFragment>
#include <gtest/gtest.h>

namespace {

TEST(FittedText, ANameKeepsAsMuchOfBothEndsAsFitsTheWidth)
{
    const QFontMetrics metrics(QApplication::font());
    const QString ellipsis(QChar(0x2026));
    const QString words = QStringLiteral("Screenshots of the planning meeting in the harbour office");
    const struct {
        const char* what;
        QString text;
        int width;
    } cases[] = {
        {"a name that fits", words, metrics.horizontalAdvance(words)},
        {"a name one pixel too wide", words, metrics.horizontalAdvance(words) - 1},
        {"a long run without blanks", QString(255, 'W'), 200},
        {"wide characters", QString(85, QChar(0x754C)), 150},
        {"less room than the ellipsis takes", words, 1},
    };
    for (const auto& c : cases) {
        const QString shown = ovElidedToWidth(c.text, metrics, c.width);
        // A text whose full advance fits must come back unchanged; only wider texts go on to the
        // elision checks.
        if (metrics.horizontalAdvance(c.text) <= c.width) {
            EXPECT_EQ(shown, c.text) << c.what;
            continue;
        }
        ASSERT_TRUE(shown.contains(ellipsis)) << c.what;
        // Every shown character except the ellipsis comes from the text, and the head takes the
        // larger half: with 7 kept, the head has 7 - 3 = 4 characters and the tail 3.
        const qsizetype kept = shown.size() - 1;
        EXPECT_EQ(shown.left(shown.indexOf(ellipsis)), c.text.left(kept - kept / 2)) << c.what;
        EXPECT_TRUE(c.text.endsWith(shown.mid(shown.indexOf(ellipsis) + 1))) << c.what;
        // The longest such text within the width, or the bare ellipsis where nothing fits.
        if (kept > 0) {
            EXPECT_LE(metrics.horizontalAdvance(shown), c.width) << c.what;
        }
        // One more kept character, split by the same rule, must be too wide, which proves nothing
        // that would fit was dropped. With width 1, kept is 0, so this is the first character plus
        // the ellipsis.
        const QString oneMore = c.text.left((kept + 1) - (kept + 1) / 2) + ellipsis + c.text.right((kept + 1) / 2);
        EXPECT_GT(metrics.horizontalAdvance(oneMore), c.width) << c.what;
    }
}

TEST(FittedText, AToolTipHoldsTheWholeNameAsWrittenInLinesThatFitTheScreen)
{
    const QFontMetrics metrics(QToolTip::font());
    // The limit each tooltip line is measured against.
    const int half = QGuiApplication::primaryScreen()->availableGeometry().width() / 2;
    for (const QString& name : {QStringLiteral("<b>Bold</b> & \"quoted\""), QStringLiteral("two  blanks"),
                                QString(255, 'W'), QString(85, QChar(0x754C))}) {
        const QString tip = ovWrappingToolTip(name);
        // Rich text lets markup in the name, such as "<b>" and "&", be shown as typed rather than
        // read as tags.
        ASSERT_TRUE(Qt::mightBeRichText(tip)) << name.toStdString();
        const QStringList lines = QTextDocumentFragment::fromHtml(tip).toPlainText().split('\n');
        EXPECT_EQ(lines.join(QString()), name);
        // Blanks at a line's ends are not measured, so a blank left at a break cannot push a line
        // over the limit.
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), half) << name.toStdString();
    }
    // Far more lines than a screen holds: the middle ones go.
    const QStringList lines = QTextDocumentFragment::fromHtml(ovWrappingToolTip(QString(100000, 'W'))).toPlainText().split('\n');
    // 15 lines are kept before the bare ellipsis line at index 15, and 15 after it.
    EXPECT_EQ(lines.size(), 31);
    EXPECT_EQ(lines.at(15), QString(QChar(0x2026)));
}

} // namespace
