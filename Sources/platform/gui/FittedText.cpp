#include "platform/gui/FittedText.h"

#include "platform/base/ElidedText.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>

namespace {

// A tool tip's lines are at most this many average characters wide (and half the screen's
// width); it has at most this many lines.
constexpr int ToolTipColumns = 80;
constexpr int ToolTipLines = 30;

} // namespace

QString ovElidedToWidth(const QString& text, const QFontMetrics& metrics, int width)
{
    // Even at a pixel a character, a text longer than the width does not fit.
    const qsizetype capacity = std::max(width, 0);
    if (text.size() <= capacity && metrics.horizontalAdvance(text) <= width)
        return text;
    // The most characters kept around the ellipsis that still fit.
    qsizetype fits = 0;
    qsizetype over = std::min(text.size(), capacity) + 1;
    while (over - fits > 1) {
        const qsizetype keep = fits + (over - fits) / 2;
        if (metrics.horizontalAdvance(ovElidedMiddle(text, keep + 1)) <= width)
            fits = keep;
        else
            over = keep;
    }
    return ovElidedMiddle(text, fits + 1);
}

QString ovWrappingToolTip(const QString& text)
{
    const QFontMetrics metrics(QToolTip::font());
    int width = metrics.averageCharWidth() * ToolTipColumns;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() / 2);
    // Even at a pixel a character, no more than this fills the lines: only that much is laid out.
    const QString shown = ovElidedMiddle(text, qsizetype(std::max(width, 1)) * (ToolTipLines + 1));
    QTextLayout layout(shown, QToolTip::font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        lines << shown.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (lines.size() > ToolTipLines) {
        lines.remove(ToolTipLines / 2, lines.size() - ToolTipLines);
        lines.insert(ToolTipLines / 2, QString(QChar(0x2026)));
    }
    // Kept as written: the blanks too, and no further breaks.
    return Qt::convertFromPlainText(lines.join(QLatin1Char('\n')), Qt::WhiteSpacePre);
}
