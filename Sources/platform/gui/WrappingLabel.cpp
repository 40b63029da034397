#include "platform/gui/WrappingLabel.h"

#include "platform/base/ElidedText.h"

#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>

namespace {

// The width the label asks for at most, and its least, in average characters.
constexpr int PreferredColumns = 40;
constexpr int MinimumColumns = 10;
// The tool tip breaks the whole text into lines of this many characters, and keeps to this
// many lines (eliding its middle), so that it fits a screen.
constexpr int ToolTipColumns = 80;
constexpr int ToolTipLines = 40;

QTextOption wrapOption()
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Breaks the layout's text into at most `limit` lines of `width`, one below the other;
// returns how many it made.
int layOutLines(QTextLayout& layout, int width, int limit, int lineHeight)
{
    layout.beginLayout();
    int lines = 0;
    while (lines < limit) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, lines * lineHeight));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// The lines `text` takes at `width`, counted up to one more than `limit`.
int lineCount(const QString& text, const QFont& font, int width, int limit)
{
    QTextLayout layout(text, font);
    layout.setTextOption(wrapOption());
    return std::max(layOutLines(layout, width, limit + 1, 0), 1);
}

QString toolTipText(const QString& text)
{
    const qsizetype most = qsizetype(ToolTipColumns) * ToolTipLines - 1;
    const QString shown = ovElidedMiddle(text, most);
    QString out;
    out.reserve(shown.size() + shown.size() / ToolTipColumns);
    for (qsizetype i = 0; i < shown.size(); i += ToolTipColumns) {
        if (i > 0)
            out += QLatin1Char('\n');
        out += shown.mid(i, ToolTipColumns);
    }
    return out;
}

}  // namespace

WrappingLabel::WrappingLabel(QWidget* parent) : QLabel(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingLabel::setMaximumLineCount(int lines)
{
    m_maximumLines = std::max(lines, 1);
    m_cachedWidth = -1;
    updateGeometry();
    update();
}

int WrappingLabel::textWidthFor(int width) const
{
    const QMargins m = contentsMargins();
    return std::max(width - m.left() - m.right() - 2 * margin() - std::max(indent(), 0), 1);
}

const WrappingLabel::Shown& WrappingLabel::shownAt(int textWidth) const
{
    const QString full = text();
    if (textWidth == m_cachedWidth && full == m_cachedText && font() == m_cachedFont)
        return m_cached;
    m_cachedText = full;
    m_cachedWidth = textWidth;
    m_cachedFont = font();
    // Even at a pixel a character, a longer text takes more lines than the label has: only
    // as much of the text as could fit is ever laid out, so any length costs the same.
    const qsizetype capacity = qsizetype(m_maximumLines) * textWidth;
    if (full.size() <= capacity) {
        const int lines = lineCount(full, font(), textWidth, m_maximumLines);
        if (lines <= m_maximumLines) {
            m_cached = {full, lines, false};
            return m_cached;
        }
    }
    qsizetype fits = 0;
    qsizetype over = std::min(full.size(), capacity) + 1;
    while (over - fits > 1) {
        const qsizetype keep = fits + (over - fits) / 2;
        if (lineCount(ovElidedMiddle(full, keep + 1), font(), textWidth, m_maximumLines) <= m_maximumLines)
            fits = keep;
        else
            over = keep;
    }
    const QString shown = ovElidedMiddle(full, fits + 1);
    m_cached = {shown, lineCount(shown, font(), textWidth, m_maximumLines), true};
    return m_cached;
}

QString WrappingLabel::displayedText() const
{
    return shownAt(textWidthFor(width())).text;
}

bool WrappingLabel::isElided() const
{
    return shownAt(textWidthFor(width())).elided;
}

int WrappingLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    return shownAt(textWidthFor(width)).lines * fontMetrics().height() + m.top() + m.bottom() + 2 * margin();
}

QSize WrappingLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int extra = m.left() + m.right() + 2 * margin() + std::max(indent(), 0);
    const int most = fontMetrics().averageCharWidth() * PreferredColumns;
    const int natural = fontMetrics().horizontalAdvance(text().left(PreferredColumns * 4)) + 1;
    const int width = std::min(natural, most) + extra;
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    const int width = fontMetrics().averageCharWidth() * MinimumColumns + m.left() + m.right() + 2 * margin()
                      + std::max(indent(), 0);
    return {width, fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

bool WrappingLabel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (isElided())
            QToolTip::showText(help->globalPos(), toolTipText(text()), this, rect());
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void WrappingLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    drawFrame(&p);
    const int inset = margin();
    const QRect r = contentsRect().adjusted(inset + std::max(indent(), 0), inset, -inset, -inset);
    const Shown& shown = shownAt(std::max(r.width(), 1));
    QTextLayout layout(shown.text, font());
    QTextOption option = wrapOption();
    option.setAlignment(alignment() & Qt::AlignHorizontal_Mask);
    layout.setTextOption(option);
    const int lineHeight = fontMetrics().height();
    const int used = layOutLines(layout, std::max(r.width(), 1), m_maximumLines, lineHeight) * lineHeight;
    int top = r.top();
    if (alignment() & Qt::AlignBottom)
        top = r.bottom() + 1 - used;
    else if (alignment() & Qt::AlignVCenter)
        top = r.top() + (r.height() - used) / 2;
    p.setPen(palette().color(foregroundRole()));
    layout.draw(&p, QPointF(r.left(), top));
}
