/*
 * Implements a token field that edits a list of QVariant elements. Strings are shown as literal
 * text that wraps inline; elements the delegate styles as tokens are shown as rounded chips, with
 * a menu arrow when the delegate offers a menu. Text being typed lives apart in m_pending at gap
 * m_cursor, with its own caret and input-method preedit, and becomes an element through
 * commitPending. layoutBoxes computes the layout lazily into m_layout, and painting, hit tests and
 * caret queries call it first. Edits push snapshots onto bounded undo and redo stacks, and content
 * is capped at MaximumLength.
 */
#include "platform/gui/TokenField.h"

#include "platform/base/ControlCharacters.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>
#include <climits>
#include <limits>

namespace {
// Padding is the margin inside the frame. ChipPadding is the room on each side of a chip's text,
// ArrowWidth the extra room for a chip's menu arrow, and Spacing the gap between boxes and between
// lines.
constexpr int Padding = 4;
constexpr int ChipPadding = 6;
constexpr int ArrowWidth = 12;
constexpr int Spacing = 2;
// An empty component still takes room enough to be seen, clicked and deleted.
constexpr int EmptyComponentWidth = 8;
// Literal text does not start in less room than this at the end of a line.
constexpr int MinimumTextRoom = 24;

// The fallback delegate answers for a field without one: text only.
TokenFieldDelegate& plainDelegate()
{
    // One shared delegate serves every field that has none of its own. Its answers are whatever
    // TokenFieldDelegate's own methods return.
    static TokenFieldDelegate delegate;
    return delegate;
}

TokenFieldDelegate* effective(TokenFieldDelegate* d)
{
    return d ? d : &plainDelegate();
}

// A move within the field brings nothing new, whatever its size.
constexpr qsizetype AnyLength = std::numeric_limits<qsizetype>::max();

// Caret steps within text never split a surrogate pair.
int previousBoundary(const QString& text, int at)
{
    if (at <= 0)
        return 0;
    --at;
    // For a text of "a" followed by a surrogate pair (size 3) with at = 3, at first becomes 2.
    // Index 2 is a low surrogate after a high one, so the result is 1, before the whole pair.
    if (at > 0 && text.at(at).isLowSurrogate() && text.at(at - 1).isHighSurrogate())
        --at;
    return at;
}

int nextBoundary(const QString& text, int at)
{
    // At or past the end, the result is clamped to the text's size. Callers loop on this and rely
    // on it stopping there.
    if (at >= text.size())
        return int(text.size());
    ++at;
    if (at < text.size() && text.at(at).isLowSurrogate() && text.at(at - 1).isHighSurrogate())
        ++at;
    return at;
}
}  // namespace

QRect TokenField::Box::bounds() const
{
    // A default QRect united with a fragment's rect gives that rect, so a box with no fragments
    // has an empty bounds.
    QRect r;
    for (const Fragment& f : fragments)
        r = r.united(f.rect);
    return r;
}

TokenField::TokenField(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Height-for-width lets layouts ask heightForWidth, so the field grows with its number of
    // lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    m_scrollBar->setCursor(Qt::ArrowCursor);
    m_scrollBar->setRange(0, 0);
    m_scrollBar->hide();
    // Painting translates by the scroll bar's value, so each change of value must repaint.
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this] { update(); });
}

void TokenField::setEditable(bool editable)
{
    m_editable = editable;
    // Not editable: the focus comes by Tab or a click (mouseReleaseEvent), never with the press
    // that starts a drag, so the keyboard stays with the field the drag goes to.
    setFocusPolicy(editable ? Qt::StrongFocus : Qt::TabFocus);
    // A read-only field refuses drops, and dragEnterEvent and dropEvent refuse them as well.
    setAcceptDrops(editable);
    setCursor(editable ? Qt::IBeamCursor : Qt::ArrowCursor);
}

qsizetype TokenField::lengthOf(const QVariant& element)
{
    // A string counts by its UTF-16 length, but at least 1, so an empty component still takes
    // room; any other element counts 1. For example, "abc" counts 3, "" counts 1 and a token
    // object counts 1.
    return element.typeId() == QMetaType::QString ? std::max<qsizetype>(element.toString().size(), 1) : 1;
}

QVariantList TokenField::objectValue() const
{
    QVariantList out = m_elements;
    // The value includes text still being typed, as a plain string at the gap where it sits.
    if (!m_pending.isEmpty())
        out.insert(m_cursor, m_pending);
    return out;
}

bool TokenField::setObjectValue(const QVariantList& elements)
{
    // Content longer than the field holds (a damaged stored value) would be laid out whole at
    // every change: only its start is taken, as of a paste.
    qsizetype length = 0;
    for (const QVariant& element : elements)
        length += lengthOf(element);
    // The return value tells whether everything fitted. Overlong content is cut by withinRoom,
    // which keeps whole elements and the start of the first text that does not fit.
    const bool whole = length <= MaximumLength;
    m_elements = whole ? elements : withinRoom(elements, MaximumLength);
    // Typing state, preedit and the undo history are all dropped, because they refer to the
    // content being replaced. The caret lands at the end.
    m_pending.clear();
    m_pendingCaret = 0;
    m_pendingSource = QVariant();
    m_preedit.clear();
    m_preeditCursor = 0;
    m_cursor = m_anchor = int(m_elements.size());
    m_undo.clear();
    m_redo.clear();
    m_lastEdit = EditKind::None;
    invalidateLayoutShowingCaret();
    updateGeometry();
    return whole;
}

bool TokenField::replaceElement(int index, const QVariant& element)
{
    // The index counts pending text as one element at m_cursor, as objectValue does. The pending
    // text itself cannot be replaced, and indexes past it are shifted down by one to reach
    // m_elements.
    if (!m_pending.isEmpty() && index >= m_cursor) {
        if (index == m_cursor)
            return false;
        --index;
    }
    // The room given is what is left plus the length of the element being replaced. For example,
    // replacing a 5-character text with 2 left gives room 7, so a longer string is cut to its
    // first 7 characters.
    if (index < 0 || index >= int(m_elements.size()))
        return false;
    // The element has the room of the one it replaces, and what is left.
    const QVariantList fitted = withinRoom({element}, roomLeft() + lengthOf(m_elements[index]));
    // When nothing fits, the element stays as it was and no undo step is recorded.
    if (fitted.isEmpty())
        return false;
    recordUndo(EditKind::Other);
    m_elements[index] = fitted.front();
    // The caret moves after the replaced element only when nothing is being typed, so text in
    // progress keeps its caret.
    if (m_pending.isEmpty())
        m_cursor = m_anchor = index + 1;
    invalidateLayoutShowingCaret();
    updateGeometry();
    return true;
}

QString TokenField::displayText(const QVariant& element) const
{
    if (element.typeId() != QMetaType::QString) {
        // Only non-strings ask the delegate. A null answer falls back to the variant's own string
        // conversion.
        const QString shown = effective(m_delegate)->displayStringForRepresentedObject(const_cast<TokenField*>(this), element);
        if (!shown.isNull())
            return shown;
    }
    return element.toString();
}

bool TokenField::isTokenStyle(const QVariant& element) const
{
    return effective(m_delegate)->styleForRepresentedObject(const_cast<TokenField*>(this), element)
           == TokenFieldDelegate::TokenStyle::Token;
}

bool TokenField::isEditableText(const QVariant& element) const
{
    // Only strings the delegate does not style as tokens can be entered by caret or click, and
    // only while the field is editable.
    return m_editable && element.typeId() == QMetaType::QString && !isTokenStyle(element);
}

bool TokenField::hasMenu(const QVariant& element) const
{
    return effective(m_delegate)->hasMenuForRepresentedObject(const_cast<TokenField*>(this), element);
}

int TokenField::advance(const QString& text) const
{
    // Templates repeat their texts; a text is measured (shaped) once.
    if (const auto known = m_advances.constFind(text); known != m_advances.cend())
        return *known;
    // The measurement cache is mutable state behind a const method. It is emptied whole once it
    // reaches 4096 entries, and changeEvent empties it when the font or style changes.
    if (m_advances.size() >= 4096)
        m_advances.clear();
    const int width = QFontMetrics(font()).horizontalAdvance(text);
    m_advances.insert(text, width);
    return width;
}

int TokenField::lineHeight() const
{
    // A line is the font's height plus 6 pixels of room, which chips and text both use.
    return QFontMetrics(font()).height() + 6;
}

int TokenField::heightForLines(int lines) const
{
    // For example, with a font height of 14 (lineHeight 20), two lines take 8 + 40 + 2 = 50
    // pixels.
    return 2 * Padding + lines * lineHeight() + (lines - 1) * Spacing;
}

// Lays out one literal box from (x, y) between left and right, appending fragments and moving x
// and y to where the next box goes. It stops placing lines once y passes bottom.
void TokenField::placeText(Box& box, int& x, int& y, int left, int right, int bottom) const
{
    const QFontMetrics fm(font());
    const int lh = lineHeight();
    auto newLine = [&] {
        x = left;
        y += lh + Spacing;
    };
    const QString& text = box.text;
    // Most text fits where it starts (and text of more characters than pixels never does).
    if (text.size() <= right - x) {
        // The extra pixel is part of the fragment's width. The same +1 appears in the wrapped case
        // below, so both paths measure alike.
        if (const int w = advance(text) + 1; w <= right - x) {
            box.fragments.push_back({QRect(x, y, w, lh), 0, int(text.size())});
            x += w + Spacing;
            return;
        }
    }
    const int startY = y;
    // Breaking depends on the starting x and the right edge as well as the text, so all three form
    // the key. For example, "4 300 hello world".
    const QString key = QString::number(x) + QLatin1Char(' ') + QString::number(right) + QLatin1Char(' ') + text;
    if (const auto known = m_broken.constFind(key); known != m_broken.cend()) {
        // Cached fragments are stored relative to the first line's top and moved down to the
        // current y.
        for (Fragment f : known->fragments) {
            f.rect.translate(0, y);
            box.fragments.push_back(f);
        }
        y += known->lines * (lh + Spacing);
        x = known->endX + Spacing;
        return;
    }
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    bool whole = false;
    // Lines are created only while y stays within bottom. Text past that point gets no fragments,
    // and the box is not cached because whole stays false.
    while (y <= bottom) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // With less than MinimumTextRoom left on a line that already holds something, the text
        // starts on the next line. For example, x = 290 and right = 300 leave 10 < 24.
        if (x > left && right - x < MinimumTextRoom)
            newLine();
        line.setLineWidth(right - x);
        // A word that would have to break at the end of a line that holds something already
        // starts on the next line instead.
        const int end = line.textStart() + line.textLength();
        // The word test looks at the characters on both sides of the break. Both must be non-space
        // for the line to move down, so a break at a blank stays where it is.
        if (x > left && end > line.textStart() && end < text.size() && !text.at(end - 1).isSpace()
            && !text.at(end).isSpace()) {
            newLine();
            line.setLineWidth(right - x);
        }
        const int start = line.textStart();
        const int length = line.textLength();
        // The fragment never reaches past right, even when the measured text would.
        const int w = std::min(fm.horizontalAdvance(text.mid(start, length)) + 1, right - x);
        box.fragments.push_back({QRect(x, y, w, lh), start, length});
        x += w;
        if (start + length < text.size()) {
            newLine();
        } else {
            whole = true;
            break;
        }
    }
    layout.endLayout();
    if (whole) {
        // Only complete layouts are kept, at most 32, and the cache is cleared whole when full. A
        // new entry stores its fragments relative to startY, the final x and the number of line
        // steps taken.
        if (m_broken.size() >= 32)
            m_broken.clear();
        Broken broken{box.fragments, x, (y - startY) / (lh + Spacing)};
        for (Fragment& f : broken.fragments)
            f.rect.translate(0, -startY);
        m_broken.insert(key, std::move(broken));
    }
    // The gap after the last fragment is added here; placeLiteral takes it back when more literal
    // text follows.
    x += Spacing;
}

void TokenField::layOut(Layout& out, int width, int maximumLines) const
{
    const int lh = lineHeight();
    const int left = Padding;
    // A very narrow widget still lays out as if 40 pixels wide, which keeps a line from having no
    // room at all.
    const int right = std::max(width - Padding, left + 40);
    int x = left;
    int y = Padding;
    // Past this the content is not needed.
    const int bottom = maximumLines > 0 ? Padding + maximumLines * (lh + Spacing) : INT_MAX;
    // A chip is clamped to the line's width and wraps to the next line unless it is the first
    // thing on its line.
    auto placeChip = [&](Box& box, int w) {
        w = std::min(w, right - left);
        if (x > left && x + w > right) {
            x = left;
            y += lh + Spacing;
        }
        box.fragments.push_back({QRect(x, y, w, lh), 0, int(box.text.size())});
        x += w + Spacing;
    };
    out.boxes.clear();
    out.boxes.reserve(m_elements.size());
    out.pending = Box();
    // Neighbouring pieces of literal text follow each other without a gap, which would read as
    // a blank of the name; a seam is drawn between them instead.
    bool afterText = false;
    auto placeLiteral = [&](Box& box) {
        // Taking back the Spacing that placeText added makes two literals touch. paintEvent
        // recognises that by b.left() == a.right() + 1 and draws the seam there.
        if (afterText)
            x -= Spacing;
        placeText(box, x, y, left, right, bottom);
        afterText = true;
    };
    const QString pending = shownPending();
    // The loop runs one step past the last element, so pending text at the end (m_cursor equal to
    // the size) is still placed.
    for (int i = 0; i <= int(m_elements.size()); ++i) {
        if (i == m_cursor && !pending.isEmpty()) {
            out.pending.text = pending;
            placeLiteral(out.pending);
        }
        if (i == int(m_elements.size()))
            break;
        Box box;
        box.text = displayText(m_elements[i]);
        box.token = isTokenStyle(m_elements[i]);
        box.menu = box.token && hasMenu(m_elements[i]);
        if (box.token) {
            // A chip is as wide as its text plus padding on both sides, plus the arrow when the
            // delegate gives it a menu.
            placeChip(box, advance(box.text) + 2 * ChipPadding + (box.menu ? ArrowWidth : 0));
            afterText = false;
        } else if (box.text.isEmpty()) {
            placeChip(box, EmptyComponentWidth);
            afterText = false;
        } else {
            placeLiteral(box);
        }
        out.boxes.push_back(std::move(box));
        // Once past bottom, later elements get no box. So out.boxes can be shorter than
        // m_elements, and index lookups check against boxes.size().
        if (y > bottom)
            break;
    }
    // For example, with lh 20, y = 48 gives (48 - 4) / 22 + 1 = 3 lines and a height of 48 + 20 +
    // 4 = 72.
    out.lines = (y - Padding) / (lh + Spacing) + 1;
    out.height = y + lh + Padding;
}

void TokenField::layoutBoxes() const
{
    if (m_layoutValid)
        return;
    // More than the field shows: the scroll bar takes its room at the right. Whether there is
    // more shows within a line or two past the field's height, so at the whole width only that
    // much is laid out (content that stops short of it is all laid out by then).
    layOut(m_layout, width(), height() / (lineHeight() + Spacing) + 2);
    // When the first pass overflows, the field lays out again at the width less the scroll bar's
    // extent.
    if (overflows())
        layOut(m_layout, width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
    m_layoutValid = true;
    // The scroll range comes from the new height, and only then can the caret be scrolled into
    // view. That is why the request set by invalidateLayoutShowingCaret is answered last.
    updateScrollBar();
    if (m_wantCaretInView) {
        m_wantCaretInView = false;
        scrollToCaret();
    }
}

void TokenField::markLayoutDirty()
{
    m_layoutValid = false;
    // The height-for-width cache depends on the content, so it is dropped with the layout.
    m_heightWidth = -1;
    update();
}

void TokenField::invalidateLayout()
{
    markLayoutDirty();
    // Laying out right away keeps m_layout current for the hit tests and queries that follow an
    // edit.
    layoutBoxes();
}

void TokenField::invalidateLayoutShowingCaret()
{
    m_wantCaretInView = true;
    invalidateLayout();
    // Candidate windows follow the caret.
    updateMicroFocus();
}

void TokenField::updateScrollBar() const
{
    // The range is the overflow in pixels. For example, content 120 pixels tall in a field 72 tall
    // gives a range of 0 to 48.
    const int overflow = m_layout.height - height();
    if (!overflows()) {
        m_scrollBar->setRange(0, 0);
        m_scrollBar->hide();
        return;
    }
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    m_scrollBar->setGeometry(width() - extent - 1, 1, extent, height() - 2);
    m_scrollBar->setRange(0, overflow);
    m_scrollBar->setPageStep(height());
    m_scrollBar->setSingleStep(lineHeight() + Spacing);
    m_scrollBar->show();
}

// Overflow of up to Padding pixels only eats into the bottom margin, so no scroll bar is shown for
// it.
bool TokenField::overflows() const
{
    // A field a few pixels short of its content still shows every line.
    return m_layout.height - height() > Padding;
}

int TokenField::scrollOffset() const
{
    return m_scrollBar->value();
}

// Returns the caret in content coordinates, before scrolling. With pending text shown, it finds
// the fragment that holds the caret's index in the shown text, which includes the preedit.
// Otherwise it uses the gap's position.
QRect TokenField::caretRect() const
{
    layoutBoxes();
    const int lh = lineHeight();
    if (!m_layout.pending.fragments.empty()) {
        const std::vector<Fragment>& fragments = m_layout.pending.fragments;
        const QString& shown = m_layout.pending.text;
        const int caret = shownPendingCaret();
        const Fragment* f = &fragments.back();
        for (const Fragment& candidate : fragments) {
            // A caret at the very end of the text matches no fragment, so the last fragment set
            // above is used.
            if (caret < candidate.start + candidate.length) {
                f = &candidate;
                break;
            }
        }
        const int x = f->rect.left()
                      + QFontMetrics(font()).horizontalAdvance(shown.mid(f->start, std::max(0, caret - f->start)));
        return QRect(x, f->rect.top(), 1, lh);
    }
    int top = 0;
    const int x = gapX(m_cursor, &top);
    return QRect(x, top, 1, lh);
}

void TokenField::scrollToCaret() const
{
    const QRect caret = caretRect();
    int value = m_scrollBar->value();
    // Keeps the caret, plus Padding above and below, inside the view. For example, with value 0,
    // height 72 and a caret bottom of 90, the value becomes 90 + 4 - 72 + 1 = 23.
    if (caret.top() - Padding < value)
        value = caret.top() - Padding;
    else if (caret.bottom() + Padding >= value + height())
        value = caret.bottom() + Padding - height() + 1;
    m_scrollBar->setValue(value);
}

QRect TokenField::elementRect(int index) const
{
    layoutBoxes();
    if (index < 0 || index >= int(m_layout.boxes.size()))
        return {};
    // The rect is in widget coordinates. An element that was not laid out, being past the visible
    // lines, gets an empty rect.
    return m_layout.boxes[index].bounds().translated(0, -scrollOffset());
}

QRect TokenField::menuArrowRect(int index) const
{
    layoutBoxes();
    if (index < 0 || index >= int(m_layout.boxes.size()) || !m_layout.boxes[index].menu)
        return {};
    const QRect r = m_layout.boxes[index].fragments.front().rect.translated(0, -scrollOffset());
    // The arrow's area is the right end of the chip's first fragment, ArrowWidth + 2 wide, so
    // mousePressEvent can test a click against it.
    return QRect(r.right() - ArrowWidth - 2, r.top(), ArrowWidth + 2, r.height());
}

// The point is in content coordinates. Pending text is not in boxes, so a hit on it gives -1.
int TokenField::elementAt(const QPoint& point) const
{
    layoutBoxes();
    for (int i = 0; i < int(m_layout.boxes.size()); ++i)
        for (const Fragment& f : m_layout.boxes[i].fragments)
            if (f.rect.contains(point))
                return i;
    return -1;
}

int TokenField::textOffsetAt(const Box& box, const QPoint& point) const
{
    const Fragment* on = nullptr;
    // The last fragment whose line band, widened by Spacing, holds the point's y is used. That
    // keeps a point between two lines on the lower one.
    for (const Fragment& f : box.fragments)
        if (point.y() >= f.rect.top() - Spacing && point.y() <= f.rect.bottom() + Spacing)
            on = &f;
    if (!on)
        return -1;
    const QFontMetrics fm(font());
    int best = on->start;
    int bestDistance = std::abs(point.x() - on->rect.left());
    // Stepping by boundaries, the offset whose measured x is nearest the point wins. For example,
    // a click 1 pixel right of "ab" in "abc" picks offset 2.
    for (int j = nextBoundary(box.text, on->start); j <= on->start + on->length; j = nextBoundary(box.text, j)) {
        const int distance = std::abs(point.x() - on->rect.left() - fm.horizontalAdvance(box.text.mid(on->start, j - on->start)));
        if (distance < bestDistance) {
            best = j;
            bestDistance = distance;
        }
        if (j >= box.text.size())
            break;
    }
    return best;
}

int TokenField::gapAt(const QPoint& point) const
{
    layoutBoxes();
    const std::vector<Box>& boxes = m_layout.boxes;
    int lastOnLine = -1;
    // On the point's line, the first fragment whose centre is right of the point decides. For a
    // box's first fragment the gap is before the box; for a later fragment of a wrapped text it is
    // after the box.
    for (int i = 0; i < int(boxes.size()); ++i) {
        for (size_t k = 0; k < boxes[i].fragments.size(); ++k) {
            const QRect& r = boxes[i].fragments[k].rect;
            if (point.y() < r.top() - Spacing || point.y() > r.bottom() + Spacing)
                continue;
            if (point.x() < r.center().x())
                return k == 0 ? i : i + 1;
            lastOnLine = i;
        }
    }
    // A point right of everything on its line gives the gap after that line's last box.
    if (lastOnLine >= 0)
        return lastOnLine + 1;
    // A point above the first line gives the start; anywhere else without a line, such as below
    // everything, gives the end.
    if (!boxes.empty() && point.y() < boxes.front().fragments.front().rect.top())
        return 0;
    return int(m_elements.size());
}

int TokenField::gapX(int gap, int* line) const
{
    layoutBoxes();
    const std::vector<Box>& boxes = m_layout.boxes;
    QRect r;
    int x = Padding;
    // The cursor's gap, when pending text is shown there, is after that text. Otherwise a gap is
    // just left of the box it comes before, or right of the last box.
    if (gap == m_cursor && !m_layout.pending.fragments.empty()) {
        r = m_layout.pending.fragments.back().rect;
        x = r.right() + 1;
    } else if (gap < int(boxes.size())) {
        r = boxes[gap].fragments.front().rect;
        x = r.left() - 1;
    } else if (!boxes.empty()) {
        r = boxes.back().fragments.back().rect;
        x = r.right() + 1;
    } else {
        r = QRect(Padding, Padding, 1, lineHeight());
    }
    if (line)
        *line = r.top();
    return x;
}

void TokenField::paintEvent(QPaintEvent*)
{
    layoutBoxes();
    QPainter p(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &p, this);
    const int barWidth = m_scrollBar->isHidden() ? 0 : m_scrollBar->width();
    // The clip spares the 1-pixel frame and the scroll bar. Content is then drawn translated by
    // the scroll offset, and fragments outside the visible band are skipped.
    p.setClipRect(rect().adjusted(1, 1, -1 - barWidth, -1));
    const int scroll = scrollOffset();
    p.translate(0, -scroll);
    const QRect visible(0, scroll, width(), height());
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QFontMetrics fm(font());
    const int selStart = selectionStart();
    const int selEnd = selectionEnd();
    QColor seamColor = pal.color(QPalette::Text);
    seamColor.setAlpha(80);
    const Box* previous = nullptr;
    // previous follows the last box drawn, token or not, so the seam is drawn only between two
    // literal texts that touch on the same line.
    auto drawText = [&](const Box& box, bool selected) {
        // The seam between two pieces of text that meet: a faint dotted line the height of the
        // line, unlike any character.
        if (previous && !previous->token && !previous->text.isEmpty() && !box.text.isEmpty() && !box.fragments.empty()) {
            const QRect& a = previous->fragments.back().rect;
            const QRect& b = box.fragments.front().rect;
            if (a.top() == b.top() && b.left() == a.right() + 1 && b.intersects(visible)) {
                p.setPen(QPen(seamColor, 1, Qt::DotLine));
                p.drawLine(QPointF(a.right() + 0.5, b.top() + 1.5), QPointF(a.right() + 0.5, b.bottom() - 1.5));
            }
        }
        previous = &box;
        for (const Fragment& f : box.fragments) {
            if (!f.rect.intersects(visible))
                continue;
            if (box.text.isEmpty()) {
                // An empty component: a small dashed frame.
                const QRectF frame = QRectF(f.rect).adjusted(1.5, 4.5, -1.5, -4.5);
                if (selected)
                    p.fillRect(f.rect, pal.color(QPalette::Highlight));
                p.setPen(QPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Mid), 1, Qt::DashLine));
                p.drawRoundedRect(frame, 2, 2);
                continue;
            }
            if (selected)
                p.fillRect(f.rect, pal.color(QPalette::Highlight));
            p.setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
            p.drawText(f.rect, Qt::AlignVCenter | Qt::AlignLeft, box.text.mid(f.start, f.length));
        }
    };
    for (int i = 0; i < int(m_layout.boxes.size()); ++i) {
        // Pending text is drawn just before the box at m_cursor, the same order layOut placed it
        // in.
        if (i == m_cursor && !m_layout.pending.fragments.empty())
            drawText(m_layout.pending, false);
        const Box& box = m_layout.boxes[i];
        // Elements in [selectionStart, selectionEnd) are drawn highlighted. Pending text is never
        // drawn as selected.
        const bool selected = i >= selStart && i < selEnd;
        if (!box.token) {
            drawText(box, selected);
            continue;
        }
        previous = &box;
        const QRect rect = box.fragments.front().rect;
        if (!rect.intersects(visible))
            continue;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect).adjusted(0.5, 1.5, -0.5, -1.5), 7, 7);
        // A chip that is not selected is drawn in fixed fill and border colours rather than
        // palette colours.
        const QColor fill = selected ? pal.color(QPalette::Highlight) : QColor(0xd7, 0xe4, 0xf7);
        p.fillPath(path, fill);
        p.setPen(selected ? pal.color(QPalette::Highlight).darker(130) : QColor(0x9c, 0xb5, 0xdc));
        p.drawPath(path);
        const QRect textRect = rect.adjusted(ChipPadding, 0, box.menu ? -ArrowWidth - ChipPadding : -ChipPadding, 0);
        if (box.menu) {
            const QRect a = menuArrowRect(i).translated(0, scroll);
            const QPointF c(a.center().x() - 1, a.center().y() + 1);
            QPolygonF tri({QPointF(c.x() - 3.5, c.y() - 2), QPointF(c.x() + 3.5, c.y() - 2), QPointF(c.x(), c.y() + 2.5)});
            p.setBrush(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
            p.setPen(Qt::NoPen);
            p.drawPolygon(tri);
            p.setBrush(Qt::NoBrush);
        }
        p.setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        // A chip is at most a line wide.
        const bool fits = advance(box.text) <= textRect.width();
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, fits ? box.text : fm.elidedText(box.text, Qt::ElideRight, textRect.width()));
    }
    // Pending text at the end has no box after it, so it is drawn here.
    if (m_cursor >= int(m_layout.boxes.size()) && !m_layout.pending.fragments.empty())
        drawText(m_layout.pending, false);
    if (!m_preedit.isEmpty()) {
        // The preedit is underlined where it lies in the text being edited.
        const int from = m_pendingCaret;
        const int to = m_pendingCaret + int(m_preedit.size());
        const QString& shown = m_layout.pending.text;
        p.setPen(pal.color(QPalette::Text));
        for (const Fragment& f : m_layout.pending.fragments) {
            const int s = std::max(from, f.start);
            const int e = std::min(to, f.start + f.length);
            if (s >= e)
                continue;
            const int x0 = f.rect.left() + fm.horizontalAdvance(shown.mid(f.start, s - f.start));
            const int x1 = f.rect.left() + fm.horizontalAdvance(shown.mid(f.start, e - f.start));
            const int y = f.rect.top() + (f.rect.height() + fm.height()) / 2 - 1;
            p.drawLine(x0, y, x1, y);
        }
    }
    // While a drag hovers, the drop marker replaces the caret. The caret itself shows only with
    // focus, in an editable field and with no selection.
    if (m_dropGap >= 0) {
        int top = 0;
        const int x = gapX(m_dropGap, &top);
        p.setPen(QPen(pal.color(QPalette::Highlight), 2));
        p.drawLine(x, top + 1, x, top + fm.height() + 5);
    } else if (hasFocus() && m_editable && selStart == selEnd) {
        const QRect caret = caretRect();
        p.setPen(pal.color(QPalette::Text));
        p.drawLine(caret.left(), caret.top() + 3, caret.left(), caret.top() + fm.height() + 3);
    }
}

int TokenField::heightForWidth(int width) const
{
    // The answer is kept for the last width asked. markLayoutDirty resets that width so content
    // changes are seen.
    if (width != m_heightWidth) {
        Layout scratch;
        layOut(scratch, width, MaximumVisibleLines);
        m_heightWidth = width;
        // The height is between one line and MaximumVisibleLines; more content than that scrolls
        // instead.
        m_height = heightForLines(std::clamp(scratch.lines, 1, MaximumVisibleLines));
    }
    return m_height;
}

QSize TokenField::sizeHint() const
{
    // The hint keeps its width at 320, but once the widget has been resized its height follows the
    // real width.
    const int w = testAttribute(Qt::WA_Resized) ? width() : 320;
    return QSize(320, heightForWidth(w));
}

QSize TokenField::minimumSizeHint() const
{
    return QSize(60, heightForLines(1));
}

void TokenField::resizeEvent(QResizeEvent* event)
{
    invalidateLayoutShowingCaret();
    QWidget::resizeEvent(event);
}

void TokenField::wheelEvent(QWheelEvent* event)
{
    // The wheel goes to the scroll bar only when there is something to scroll. Otherwise the event
    // is ignored so a parent can take it.
    if (m_scrollBar->maximum() > 0)
        QApplication::sendEvent(m_scrollBar, event);
    else
        event->ignore();
}

void TokenField::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Both caches hold font measurements, so a new font or style makes them wrong.
        m_broken.clear();
        m_advances.clear();
        invalidateLayout();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

// The single place textDidChange is emitted. Callers that change content without it, such as
// commitPending through insertElements, call it themselves when they report a change.
void TokenField::changed()
{
    invalidateLayoutShowingCaret();
    updateGeometry();
    emit textDidChange();
}

// Returns true only when typed text became a new element. Visited but unchanged text goes back as
// its original element with false, and an empty pending text just resets the caret and source.
bool TokenField::commitPending()
{
    if (m_pending.isEmpty()) {
        m_pendingCaret = 0;
        m_pendingSource = QVariant();
        return false;
    }
    const QString text = m_pending;
    const QVariant source = m_pendingSource;
    m_pending.clear();
    m_pendingCaret = 0;
    m_pendingSource = QVariant();
    if (source.isValid()) {
        // Text the caret only visited goes back as it was, unchanged and unannounced.
        m_elements.insert(m_cursor, source);
        // The caret goes after the restored element, where it stood at the end of the text.
        m_cursor = m_anchor = m_cursor + 1;
        markLayoutDirty();
        return false;
    }
    // The delegate may turn the text into an object. An invalid answer keeps it as a plain string.
    const QVariant object = effective(m_delegate)->representedObjectForEditingString(this, text);
    insertElements({object.isValid() ? object : QVariant(text)}, m_cursor, false);
    return true;
}

void TokenField::editText(int index, int offset)
{
    // Takes the element out of the list into pending text, keeping the original as source. For
    // example, "hello" at offset 2 gives pending "hello" with caret 2 and the cursor at the
    // element's old index.
    m_pendingSource = m_elements[index];
    m_pending = m_elements[index].toString();
    m_pendingCaret = std::clamp(offset, 0, int(m_pending.size()));
    m_elements.removeAt(index);
    m_cursor = m_anchor = index;
    invalidateLayoutShowingCaret();
}

QString TokenField::shownPending() const
{
    if (m_preedit.isEmpty())
        return m_pending;
    // The preedit is shown inside the typed text at the caret but is not part of m_pending until
    // committed.
    QString shown = m_pending;
    shown.insert(m_pendingCaret, m_preedit);
    return shown;
}

void TokenField::insertTypedText(const QString& text)
{
    // A full field takes no more characters (nor half of a pair).
    qsizetype room = roomLeft();
    // A tokenizing character ends the text before the caret, control characters are dropped, and
    // everything else is inserted at the caret.
    bool refused = false;
    for (const QChar c : text) {
        if (m_tokenizing.contains(c)) {
            splitPendingAtCaret();
        } else if (c.category() != QChar::Other_Control) {
            // The first character of new text replaces a selection, which frees room, so room is
            // read again.
            if (m_pending.isEmpty()) {
                if (deleteSelection())
                    room = roomLeft();
                m_pendingCaret = 0;
            }
            // A high surrogate needs room for two, and a low surrogate after a refused character
            // is refused too, so a pair is never split. For example, with room 1, both halves of a
            // pair are refused.
            refused = room < (c.isHighSurrogate() ? 2 : 1) || (refused && c.isLowSurrogate());
            if (refused)
                continue;
            --room;
            // A typed line or paragraph separator is a line break: a blank, as a pasted one.
            m_pending.insert(m_pendingCaret, ovBlankedCharacter(c));
            ++m_pendingCaret;
            // Any typed character makes the text new, so commitPending will ask the delegate
            // instead of restoring the source.
            m_pendingSource = QVariant();
        }
    }
}

// Tells whether the text would change anything, so an undo step is recorded only then.
bool TokenField::typingEdits(const QString& text) const
{
    // A tokenizing character ends the text before the caret, an edit only when there is some;
    // a full field takes another character only in place of a selection.
    const bool room = roomLeft() > 0 || (m_pending.isEmpty() && selectionStart() != selectionEnd());
    for (const QChar c : text)
        if (m_tokenizing.contains(c) ? m_pendingCaret > 0 : room && c.category() != QChar::Other_Control)
            return true;
    return false;
}

void TokenField::finishComposition()
{
    if (m_preedit.isEmpty())
        return;
    // Committing normally arrives as an inputMethodEvent that moves the preedit into the text.
    QGuiApplication::inputMethod()->commit();
    // An input method that kept its preedit lost it now.
    if (!m_preedit.isEmpty()) {
        m_preedit.clear();
        m_preeditCursor = 0;
        markLayoutDirty();
    }
}

void TokenField::inputMethodEvent(QInputMethodEvent* event)
{
    if (!m_editable) {
        event->ignore();
        return;
    }
    const QString commit = event->commitString();
    // A replacement reaches only into the text being typed, which is what the surrounding text is.
    const bool replaces = event->replacementLength() > 0 && !m_pending.isEmpty();
    const bool composesOverSelection =
        !event->preeditString().isEmpty() && m_pending.isEmpty() && selectionStart() != selectionEnd();
    const bool edits = !commit.isEmpty() || replaces || composesOverSelection;
    if (edits) {
        if (replaces || composesOverSelection || typingEdits(commit))
            recordUndo(EditKind::Typing, m_lastEdit);
        if (replaces) {
            const int from = std::clamp(m_pendingCaret + event->replacementStart(), 0, int(m_pending.size()));
            const int to = std::clamp(from + event->replacementLength(), from, int(m_pending.size()));
            m_pending.remove(from, to - from);
            m_pendingCaret = from;
            m_pendingSource = QVariant();
        }
        insertTypedText(commit);
        // Composing over a selection replaces it, as typing does.
        if (m_pending.isEmpty() && !event->preeditString().isEmpty())
            deleteSelection();
    }
    m_preedit = event->preeditString();
    m_preeditCursor = m_preedit.size();
    // The preedit caret sits at its end unless the event carries a Cursor attribute, clamped to
    // the preedit.
    for (const QInputMethodEvent::Attribute& a : event->attributes())
        if (a.type == QInputMethodEvent::Cursor)
            m_preeditCursor = std::clamp<qsizetype>(a.start, 0, m_preedit.size());
    // Only real edits announce textDidChange; a preedit change only lays out again.
    if (edits)
        changed();
    else
        invalidateLayoutShowingCaret();
    event->accept();
}

QVariant TokenField::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        // The input method sees only the text being typed as surrounding text. Its cursor rect is
        // in widget coordinates.
        return m_editable;
    case Qt::ImCursorRectangle:
        return caretRect().translated(0, -scrollOffset());
    case Qt::ImFont:
        return font();
    case Qt::ImSurroundingText:
        return m_pending;
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return m_pendingCaret;
    case Qt::ImCurrentSelection:
        return QString();
    case Qt::ImHints:
        return int(Qt::ImhNoPredictiveText);
    default:
        return QWidget::inputMethodQuery(query);
    }
}

// Extends the selection by one element or to an edge, by whole elements. Pending text is committed
// first, and the anchor is placed at a gap around where it was.
void TokenField::extendSelection(bool towardStart, bool toEdge)
{
    if (!m_pending.isEmpty()) {
        const int at = m_cursor;
        const int count = int(m_elements.size());
        const int caret = m_pendingCaret;
        const int length = int(m_pending.size());
        if (commitPending())
            changed();
        // The gaps before and after the text once it is an element (or none, or several).
        const int after = at + int(m_elements.size()) - count;
        // From inside the text, the selection takes it whole.
        const int from = caret == 0 ? at : caret == length ? after : towardStart ? after : at;
        // A caret at the text's start anchors before it and one at its end anchors after it. From
        // the middle, the anchor goes to the far side, so the new selection takes the whole text.
        m_anchor = m_cursor = from;
    }
    moveCursor(toEdge ? (towardStart ? 0 : int(m_elements.size())) : m_cursor + (towardStart ? -1 : 1), true);
}

TokenField::EditState TokenField::editState() const
{
    return {m_elements, m_pending, m_pendingCaret, m_pendingSource, m_cursor, m_anchor};
}

void TokenField::restoreEditState(EditState state)
{
    m_elements = std::move(state.elements);
    m_pending = std::move(state.pending);
    m_pendingCaret = state.pendingCaret;
    m_pendingSource = std::move(state.pendingSource);
    m_cursor = state.cursor;
    m_anchor = state.anchor;
    // An input method still composing is reset, since its preedit belongs to the state being
    // replaced.
    if (!m_preedit.isEmpty())
        QGuiApplication::inputMethod()->reset();
    m_preedit.clear();
    m_preeditCursor = 0;
    m_lastEdit = EditKind::None;
    changed();
}

// Records the state before an edit. A Typing or Deleting edit of the same kind as the last one
// joins the step already recorded; Other always records.
void TokenField::recordUndo(EditKind kind, EditKind last)
{
    m_lastEdit = kind;
    if (kind == last && kind != EditKind::Other)
        return;
    // A new step makes the redo states unreachable, so they are dropped. The oldest state is
    // dropped past MaximumUndoSteps.
    m_redo.clear();
    if (m_undo.size() >= MaximumUndoSteps)
        m_undo.erase(m_undo.begin());
    m_undo.push_back(editState());
}

void TokenField::undo()
{
    stepHistory(m_undo, m_redo);
}

void TokenField::redo()
{
    stepHistory(m_redo, m_undo);
}

void TokenField::stepHistory(std::vector<EditState>& from, std::vector<EditState>& to)
{
    // The state left behind goes on the other stack, so the step can be taken back.
    if (!m_editable || from.empty())
        return;
    // The state being left goes on the opposite stack, so undo and redo can alternate.
    to.push_back(editState());
    EditState state = std::move(from.back());
    from.pop_back();
    restoreEditState(std::move(state));
}

void TokenField::splitPendingAtCaret()
{
    // The text before the caret is a component of its own; the rest is still being edited.
    const QString rest = m_pending.mid(m_pendingCaret);
    // Clearing the source before committing makes the head a new element from the delegate, even
    // when it came from visited text.
    m_pending.truncate(m_pendingCaret);
    m_pendingSource = QVariant();
    commitPending();
    m_pending = rest;
    m_pendingCaret = 0;
}

// Inside pending text, the caret steps one character. At the text's start, the text is committed
// and the cursor goes to the gap before it. With a selection, the selection collapses to its
// start.
void TokenField::moveLeft()
{
    if (!m_pending.isEmpty()) {
        if (m_pendingCaret > 0) {
            m_pendingCaret = previousBoundary(m_pending, m_pendingCaret);
            invalidateLayoutShowingCaret();
            return;
        }
        const int at = m_cursor;
        if (commitPending())
            changed();
        m_cursor = m_anchor = at;
    } else if (selectionStart() != selectionEnd()) {
        moveCursor(selectionStart(), false);
        return;
    }
    const int gap = m_cursor;
    // Moving left into a literal text of more than one character enters it before its last
    // character. A one-character text or a token is passed whole.
    if (gap > 0 && isEditableText(m_elements[gap - 1]) && m_elements[gap - 1].toString().size() > 1) {
        const QString text = m_elements[gap - 1].toString();
        editText(gap - 1, previousBoundary(text, int(text.size())));
    } else {
        moveCursor(gap - 1, false);
    }
}

void TokenField::moveRight()
{
    if (!m_pending.isEmpty()) {
        if (m_pendingCaret < m_pending.size()) {
            m_pendingCaret = nextBoundary(m_pending, m_pendingCaret);
            invalidateLayoutShowingCaret();
            return;
        }
        // At the end of pending text, committing leaves the cursor after the new element, so the
        // move continues from there.
        if (commitPending())
            changed();
    } else if (selectionStart() != selectionEnd()) {
        moveCursor(selectionEnd(), false);
        return;
    }
    const int gap = m_cursor;
    // Moving right into such a text puts the caret after its first character.
    if (gap < int(m_elements.size()) && isEditableText(m_elements[gap]) && m_elements[gap].toString().size() > 1)
        editText(gap, nextBoundary(m_elements[gap].toString(), 0));
    else
        moveCursor(gap + 1, false);
}

void TokenField::insertElements(QVariantList elements, int at, bool emitChange)
{
    at = std::clamp(at, 0, int(m_elements.size()));
    // The delegate may filter or change what is inserted. The cursor lands after whatever it
    // returned.
    elements = effective(m_delegate)->shouldAddObjects(this, elements, at);
    for (int i = 0; i < int(elements.size()); ++i)
        m_elements.insert(at + i, elements[i]);
    m_cursor = m_anchor = at + int(elements.size());
    markLayoutDirty();
    if (emitChange)
        changed();
}

bool TokenField::deleteSelection()
{
    const int s = selectionStart();
    const int e = selectionEnd();
    if (s == e)
        return false;
    m_elements.erase(m_elements.begin() + s, m_elements.begin() + e);
    m_cursor = m_anchor = s;
    markLayoutDirty();
    return true;
}

void TokenField::moveCursor(int to, bool extend)
{
    // The cursor is clamped to the gaps 0 through size. Without extend, the selection collapses to
    // it.
    m_cursor = std::clamp(to, 0, int(m_elements.size()));
    if (!extend)
        m_anchor = m_cursor;
    invalidateLayoutShowingCaret();
}

void TokenField::selectAll()
{
    if (commitPending())
        changed();
    m_anchor = 0;
    m_cursor = int(m_elements.size());
    // A selection change alters only painting, not the layout, so a repaint is enough.
    update();
}

QVariantList TokenField::selectedElements() const
{
    return m_elements.mid(selectionStart(), selectionEnd() - selectionStart());
}

QMimeData* TokenField::mimeDataForElements(const QVariantList& elements)
{
    auto* data = new QMimeData;
    // When the delegate writes nothing, the clipboard gets the elements' shown text joined without
    // separators.
    if (!effective(m_delegate)->writeRepresentedObjects(this, elements, data)) {
        QString text;
        for (const QVariant& e : elements)
            text += displayText(e);
        data->setText(text);
    }
    return data;
}

qsizetype TokenField::contentLength() const
{
    qsizetype length = m_pending.size();
    for (const QVariant& element : m_elements)
        length += lengthOf(element);
    return length;
}

qsizetype TokenField::roomLeft() const
{
    // Never negative, even when content is over the limit.
    return std::max<qsizetype>(MaximumLength - contentLength(), 0);
}

QVariantList TokenField::withinRoom(QVariantList elements, qsizetype room)
{
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const qsizetype length = lengthOf(elements[i]);
        // Whole elements are kept while they fit. For example, room 5 with ["ab", a token, "xyzw"]
        // leaves room 3, then 2, and "xyzw" is cut to "xy".
        if (length <= room) {
            room -= length;
            continue;
        }
        // What does not fit is left out: of a text, all but its start.
        QString start = elements[i].typeId() == QMetaType::QString ? elements[i].toString().left(room) : QString();
        // A cut that ends on a high surrogate drops it, so half a pair is never kept. A non-string
        // that does not fit is dropped with everything after it.
        if (!start.isEmpty() && start.back().isHighSurrogate())
            start.chop(1);
        elements.erase(elements.begin() + i, elements.end());
        if (!start.isEmpty())
            elements << start;
        break;
    }
    return elements;
}

QVariantList TokenField::elementsFromMimeData(const QMimeData* data, qsizetype room)
{
    // The delegate reads the clipboard or drag data. A null source gives nothing, which callers
    // take as nothing to insert.
    QVariantList elements = data ? effective(m_delegate)->readFromPasteboard(this, data) : QVariantList();
    // A clipboard of any size: only what the field has room for is laid out.
    elements = withinRoom(std::move(elements), room);
    // Typing drops control characters; pasted and dropped text shows them, and line and
    // paragraph separators, as blanks, as a name field does.
    for (QVariant& element : elements)
        if (element.typeId() == QMetaType::QString)
            element = ovBlankingControlCharacters(element.toString());
    return elements;
}

void TokenField::copy()
{
    // Pending text is committed first so it can be part of the selection copied.
    if (commitPending())
        changed();
    const QVariantList elements = selectedElements();
    if (!elements.isEmpty())
        QApplication::clipboard()->setMimeData(mimeDataForElements(elements));
}

void TokenField::cut()
{
    if (!m_editable)
        return;
    copy();
    // With nothing selected, cut stops after copy and records no step.
    if (selectionStart() == selectionEnd())
        return;
    recordUndo(EditKind::Other);
    deleteSelection();
    changed();
}

void TokenField::paste()
{
    if (!m_editable)
        return;
    // What the paste replaces makes room for it.
    qsizetype room = roomLeft();
    // The selection's length is added to the room, since the paste replaces it.
    for (const QVariant& element : selectedElements())
        room += lengthOf(element);
    const QVariantList elements = elementsFromMimeData(QApplication::clipboard()->mimeData(), room);
    // A paste that brings nothing records no undo step.
    if (elements.isEmpty())
        return;
    recordUndo(EditKind::Other);
    // Pasted inside literal text, the elements go between its two parts.
    if (m_pendingCaret < m_pending.size())
        splitPendingAtCaret();
    else
        commitPending();
    // The selection goes, then the elements are inserted at the cursor, which deleteSelection left
    // at the selection's start.
    deleteSelection();
    insertElements(elements, m_cursor);
}

QMenu* TokenField::visibleMenu() const
{
    return m_menuShown && m_menuShown->isVisible() ? m_menuShown.data() : nullptr;
}

// Only elements the delegate gives a menu open one. The menu opens under the element's bottom-left
// corner in screen coordinates.
void TokenField::showMenu(int index)
{
    if (index < 0 || index >= int(m_elements.size()) || !hasMenu(m_elements[index]))
        return;
    QMenu* menu = effective(m_delegate)->menuForRepresentedObject(this, m_elements[index]);
    if (!menu)
        return;
    m_menuShown = menu;
    menu->popup(mapToGlobal(elementRect(index).bottomLeft()));
}

void TokenField::keyPressEvent(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // The run of typing or deleting ends unless a branch below passes the previous kind on again.
    const EditKind last = std::exchange(m_lastEdit, EditKind::None);
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::Undo)) {
        undo();
    } else if (event->matches(QKeySequence::Redo)) {
        redo();
    } else {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const bool left = event->key() == Qt::Key_Left;
            if (shift)
                extendSelection(left, false);
            else
                left ? moveLeft() : moveRight();
            break;
        }
        case Qt::Key_Home:
        case Qt::Key_End:
            if (shift) {
                extendSelection(event->key() == Qt::Key_Home, true);
                break;
            }
            if (commitPending())
                changed();
            moveCursor(event->key() == Qt::Key_Home ? 0 : int(m_elements.size()), false);
            break;
        case Qt::Key_Backspace:
        case Qt::Key_Delete: {
            if (!m_editable)
                break;
            const bool back = event->key() == Qt::Key_Backspace;
            if (!m_pending.isEmpty()) {
                // Inside pending text, one character or one surrogate pair goes, as one step of a
                // deleting run.
                if (back ? m_pendingCaret > 0 : m_pendingCaret < m_pending.size()) {
                    recordUndo(EditKind::Deleting, last);
                    const int from = back ? previousBoundary(m_pending, m_pendingCaret) : m_pendingCaret;
                    const int to = back ? m_pendingCaret : nextBoundary(m_pending, m_pendingCaret);
                    m_pending.remove(from, to - from);
                    m_pendingCaret = from;
                    m_pendingSource = QVariant();
                    changed();
                    break;
                }
            }
            // At the edge of the text being edited: it ends, and the key acts on its neighbour.
            const int at = m_cursor;
            // At the text's start, committing moves the cursor past the new element. Putting it
            // back at `at` lets Backspace act on what came before the text.
            const bool atStart = !m_pending.isEmpty() && m_pendingCaret == 0;
            bool edited = commitPending();
            if (atStart)
                m_cursor = m_anchor = at;
            if (selectionStart() != selectionEnd()) {
                recordUndo(EditKind::Deleting, last);
                deleteSelection();
                changed();
                break;
            }
            // Backspace acts on the element before the gap, Delete on the one after it.
            const int i = back ? m_cursor - 1 : m_cursor;
            if (i >= 0 && i < int(m_elements.size())) {
                recordUndo(EditKind::Deleting, last);
                const QVariant element = m_elements[i];
                // Literal text loses one character; a token goes whole.
                if (element.typeId() == QMetaType::QString && element.toString().size() > 1 && !isTokenStyle(element)) {
                    // A literal text loses its last or first character (a whole pair when there is
                    // one). A token or a one-character text is removed, and Backspace moves the
                    // cursor back over it.
                    QString text = element.toString();
                    if (back)
                        text.truncate(previousBoundary(text, int(text.size())));
                    else
                        text.remove(0, nextBoundary(text, 0));
                    m_elements[i] = text;
                } else {
                    m_elements.removeAt(i);
                    if (back)
                        --m_cursor;
                }
                m_anchor = m_cursor;
                edited = true;
            }
            if (edited)
                changed();
            break;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (commitPending())
                changed();
            // Return is left to the parent, for example a dialog's default button, after the typed
            // text is committed.
            event->ignore();
            return;
        case Qt::Key_Menu:
            // With exactly one element selected, that element's menu opens; otherwise the menu of
            // the element before the caret does.
            showMenu(selectionEnd() - selectionStart() == 1 ? selectionStart() : m_cursor - 1);
            break;
        case Qt::Key_Down:
            if (event->modifiers() & Qt::AltModifier) {
                showMenu(selectionEnd() - selectionStart() == 1 ? selectionStart() : m_cursor - 1);
                break;
            }
            [[fallthrough]];
        default: {
            const QString text = event->text();
            // Keys without printable text, or with Control or Meta held, go to the base class
            // unchanged.
            if (!m_editable || text.isEmpty() || !text.at(0).isPrint()
                || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
                // A key that does nothing here (Shift alone, say) does not end a run of typing.
                m_lastEdit = last;
                QWidget::keyPressEvent(event);
                return;
            }
            if (typingEdits(text))
                recordUndo(EditKind::Typing, last);
            else
                m_lastEdit = last;
            // Typing that edits nothing, such as into a full field, still goes through
            // insertTypedText but records no undo step.
            insertTypedText(text);
            changed();
            break;
        }
        }
    }
    event->accept();
}

bool TokenField::focusNextPrevChild(bool next)
{
    // Tabbing away commits the typed text first.
    if (commitPending())
        changed();
    return QWidget::focusNextPrevChild(next);
}

void TokenField::focusOutEvent(QFocusEvent* event)
{
    // A menu of our own taking the focus does not end the typing.
    if (event->reason() != Qt::PopupFocusReason) {
        // The composition ends and the typed text is committed, except when a popup takes the
        // focus.
        finishComposition();
        m_lastEdit = EditKind::None;
        if (commitPending())
            changed();
    }
    QWidget::focusOutEvent(event);
}

void TokenField::mousePressEvent(QMouseEvent* event)
{
    if (m_editable)
        setFocus(Qt::MouseFocusReason);
    finishComposition();
    m_lastEdit = EditKind::None;
    // Any press ends typing, so hit tests below run on a layout without pending text.
    if (commitPending())
        changed();
    const QPoint pos = event->position().toPoint();
    const QPoint at = toContent(pos);
    const int index = elementAt(at);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    m_pressPos = pos;
    m_mayDrag = false;
    // A right click, or a left click on a chip's arrow, selects that element and opens its menu.
    if (index >= 0 && (event->button() == Qt::RightButton || menuArrowRect(index).contains(pos))) {
        m_anchor = index;
        m_cursor = index + 1;
        update();
        showMenu(index);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // A press on the selection may start a drag of it. A press on a chip or an empty component
    // selects it and may drag it. A press inside editable text puts the caret there. Anything else
    // moves to the nearest gap, extending with Shift.
    if (index >= 0 && index >= selectionStart() && index < selectionEnd()) {
        m_mayDrag = true;
    } else if (index >= 0 && (isTokenStyle(m_elements[index]) || m_layout.boxes[index].text.isEmpty()) && !shift) {
        m_anchor = index;
        m_cursor = index + 1;
        m_mayDrag = true;
    } else if (index >= 0 && !shift && isEditableText(m_elements[index])) {
        const int offset = textOffsetAt(m_layout.boxes[index], at);
        const int length = int(m_elements[index].toString().size());
        // A click at either end of the text sets the gap before or after the element instead of
        // entering it.
        if (offset > 0 && offset < length)
            editText(index, offset);
        else
            moveCursor(offset <= 0 ? index : index + 1, false);
    } else {
        moveCursor(gapAt(at), shift);
    }
    update();
}

void TokenField::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (!m_mayDrag) {
        // A press inside text put the caret there; dragging on selects elements from there.
        if (!m_pending.isEmpty()) {
            // Until the drag distance is passed, the caret stays in the text. Past it, the text is
            // committed and the selection starts at the press point's gap.
            if ((pos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
                return;
            if (commitPending())
                changed();
            m_anchor = gapAt(toContent(m_pressPos));
        }
        moveCursor(gapAt(toContent(pos)), true);
        return;
    }
    if ((pos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    m_mayDrag = false;
    const QVariantList elements = selectedElements();
    if (elements.isEmpty())
        return;
    // The drag runs an event loop of its own, in which the window can close and take this
    // field with it. So the drag hangs from a source object of its own, not from the field:
    // it lives on until the window system is done with it (a drop elsewhere may still read its
    // data) and then takes its source along. The field is touched afterwards only if it stands.
    auto* origin = new QObject;
    // When the QDrag is destroyed, the origin is deleted too.
    auto* drag = new QDrag(origin);
    connect(drag, &QObject::destroyed, origin, &QObject::deleteLater);
    drag->setMimeData(mimeDataForElements(elements));
    m_dragOrigin = origin;
    const QPointer<TokenField> self(this);
    // Within an editable field a drag moves; anywhere else it copies.
    drag->exec(m_editable ? Qt::CopyAction | Qt::MoveAction : Qt::CopyAction, m_editable ? Qt::MoveAction : Qt::CopyAction);
    // The field may have been deleted during exec, so nothing of it is touched unless the guarded
    // pointer still holds it.
    if (!self)
        return;
    m_dragOrigin = nullptr;
    if (!m_editable) {
        // What was dragged from here was only offered; nothing stays chosen.
        m_anchor = m_cursor;
        update();
    }
}

void TokenField::mouseReleaseEvent(QMouseEvent* event)
{
    // A read-only field takes focus on release, so a press that starts a drag does not take it.
    if (!m_editable && event->button() == Qt::LeftButton)
        setFocus(Qt::MouseFocusReason);
    // A press on a selected element that did not become a drag narrows the selection to that
    // element.
    if (m_mayDrag && event->button() == Qt::LeftButton) {
        const int index = elementAt(toContent(event->position().toPoint()));
        if (index >= 0) {
            m_anchor = index;
            m_cursor = index + 1;
            update();
        }
    }
    m_mayDrag = false;
}

bool TokenField::isDragFromHere(const QDropEvent* event) const
{
    // A drag started here is recognised by its source object, which the field clears after exec.
    return m_dragOrigin && event->source() == m_dragOrigin;
}

void TokenField::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag from this field is a move, so it is not held to the room left. Any other drag is
    // refused when nothing of it would fit.
    if (!m_editable || elementsFromMimeData(event->mimeData(), isDragFromHere(event) ? AnyLength : roomLeft()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(isDragFromHere(event) ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
}

void TokenField::dragMoveEvent(QDragMoveEvent* event)
{
    // The drop gap is remembered so paintEvent can draw the marker there.
    m_dropGap = gapAt(toContent(event->position().toPoint()));
    event->setDropAction(isDragFromHere(event) ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
    update();
}

void TokenField::dragLeaveEvent(QDragLeaveEvent*)
{
    m_dropGap = -1;
    update();
}

void TokenField::dropEvent(QDropEvent* event)
{
    m_dropGap = -1;
    commitPending();
    // Pending text is committed first, so room and gaps count it as an element.
    const QVariantList elements = elementsFromMimeData(event->mimeData(), isDragFromHere(event) ? AnyLength : roomLeft());
    if (!m_editable || elements.isEmpty()) {
        event->ignore();
        update();
        return;
    }
    int gap = gapAt(toContent(event->position().toPoint()));
    if (isDragFromHere(event)) {
        // A move within the field: the dragged elements leave, the archived copies arrive.
        const int s = selectionStart();
        const int e = selectionEnd();
        // A drop inside its own selection changes nothing, but it is accepted as a move.
        if (gap >= s && gap <= e) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
            update();
            return;
        }
        recordUndo(EditKind::Other);
        deleteSelection();
        // The gap shifts left by the removed count when it lay after the selection. For example, a
        // selection of 2 to 4 with gap 6 becomes gap 4.
        if (gap > e)
            gap -= e - s;
        event->setDropAction(Qt::MoveAction);
    } else {
        recordUndo(EditKind::Other);
        event->setDropAction(Qt::CopyAction);
    }
    // The keyboard goes where the drop landed, the caret after what was dropped.
    insertElements(elements, gap, false);
    // Focus goes to the field where the drop landed, and the caret sits after the dropped
    // elements.
    setFocus(Qt::MouseFocusReason);
    event->accept();
    changed();
}
