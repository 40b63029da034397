#include "platform/gui/TokenField.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {
constexpr int Padding = 4;
constexpr int ChipPadding = 6;
constexpr int ArrowWidth = 12;
constexpr int Spacing = 2;

// The fallback delegate answers for a field without one: text only.
TokenFieldDelegate& plainDelegate()
{
    static TokenFieldDelegate delegate;
    return delegate;
}

TokenFieldDelegate* effective(TokenFieldDelegate* d)
{
    return d ? d : &plainDelegate();
}
}  // namespace

TokenField::TokenField(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    setCursor(Qt::IBeamCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void TokenField::setEditable(bool editable)
{
    m_editable = editable;
    setAcceptDrops(editable);
    setCursor(editable ? Qt::IBeamCursor : Qt::ArrowCursor);
}

QVariantList TokenField::objectValue() const
{
    QVariantList out = m_elements;
    if (!m_pending.isEmpty())
        out.insert(m_cursor, m_pending);
    return out;
}

void TokenField::setObjectValue(const QVariantList& elements)
{
    m_elements = elements;
    m_pending.clear();
    m_cursor = m_anchor = int(m_elements.size());
    m_layoutValid = false;
    updateGeometry();
    update();
}

QString TokenField::displayText(const QVariant& element) const
{
    if (element.typeId() != QMetaType::QString) {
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

bool TokenField::hasMenu(const QVariant& element) const
{
    return effective(m_delegate)->hasMenuForRepresentedObject(const_cast<TokenField*>(this), element);
}

void TokenField::layoutBoxes() const
{
    if (m_layoutValid)
        return;
    const QFontMetrics fm(font());
    const int lineHeight = fm.height() + 6;
    const int right = std::max(width() - Padding, Padding + 40);
    int x = Padding;
    int y = Padding;
    auto place = [&](int w) {
        if (x > Padding && x + w > right) {
            x = Padding;
            y += lineHeight + Spacing;
        }
        const QRect r(x, y, w, lineHeight);
        x += w + Spacing;
        return r;
    };
    m_boxes.clear();
    m_pendingRect = QRect();
    for (int i = 0; i <= int(m_elements.size()); ++i) {
        if (i == m_cursor && !m_pending.isEmpty())
            m_pendingRect = place(fm.horizontalAdvance(m_pending) + 1);
        if (i == int(m_elements.size()))
            break;
        Box box;
        box.text = displayText(m_elements[i]);
        box.token = isTokenStyle(m_elements[i]);
        box.menu = box.token && hasMenu(m_elements[i]);
        const int w = fm.horizontalAdvance(box.text) + (box.token ? 2 * ChipPadding : 1) + (box.menu ? ArrowWidth : 0);
        box.rect = place(std::max(w, 4));
        m_boxes.push_back(box);
    }
    m_layoutValid = true;
}

QRect TokenField::elementRect(int index) const
{
    layoutBoxes();
    return index >= 0 && index < int(m_boxes.size()) ? m_boxes[index].rect : QRect();
}

QRect TokenField::menuArrowRect(int index) const
{
    layoutBoxes();
    if (index < 0 || index >= int(m_boxes.size()) || !m_boxes[index].menu)
        return {};
    const QRect r = m_boxes[index].rect;
    return QRect(r.right() - ArrowWidth - 2, r.top(), ArrowWidth + 2, r.height());
}

int TokenField::elementAt(const QPoint& point) const
{
    layoutBoxes();
    for (int i = 0; i < int(m_boxes.size()); ++i)
        if (m_boxes[i].rect.contains(point))
            return i;
    return -1;
}

int TokenField::gapAt(const QPoint& point) const
{
    layoutBoxes();
    int lastOnLine = -1;
    for (int i = 0; i < int(m_boxes.size()); ++i) {
        const QRect& r = m_boxes[i].rect;
        if (point.y() < r.top() - Spacing || point.y() > r.bottom() + Spacing)
            continue;
        if (point.x() < r.center().x())
            return i;
        lastOnLine = i;
    }
    if (lastOnLine >= 0)
        return lastOnLine + 1;
    if (!m_boxes.empty() && point.y() < m_boxes.front().rect.top())
        return 0;
    return int(m_elements.size());
}

int TokenField::gapX(int gap, int* line) const
{
    layoutBoxes();
    QRect r;
    int x = Padding;
    if (gap == m_cursor && m_pendingRect.isValid()) {
        r = m_pendingRect;
        x = r.right() + 1;
    } else if (gap < int(m_boxes.size())) {
        r = m_boxes[gap].rect;
        x = r.left() - 1;
    } else if (!m_boxes.empty()) {
        r = m_boxes.back().rect;
        x = r.right() + 1;
    } else {
        r = QRect(Padding, Padding, 1, QFontMetrics(font()).height() + 6);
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
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const int selStart = selectionStart();
    const int selEnd = selectionEnd();
    for (int i = 0; i < int(m_boxes.size()); ++i) {
        const Box& box = m_boxes[i];
        const bool selected = i >= selStart && i < selEnd;
        QRect textRect = box.rect;
        if (box.token) {
            QPainterPath path;
            path.addRoundedRect(QRectF(box.rect).adjusted(0.5, 1.5, -0.5, -1.5), 7, 7);
            const QColor fill = selected ? pal.color(QPalette::Highlight) : QColor(0xd7, 0xe4, 0xf7);
            p.fillPath(path, fill);
            p.setPen(selected ? pal.color(QPalette::Highlight).darker(130) : QColor(0x9c, 0xb5, 0xdc));
            p.drawPath(path);
            textRect.adjust(ChipPadding, 0, box.menu ? -ArrowWidth - ChipPadding : -ChipPadding, 0);
            if (box.menu) {
                const QRect a = menuArrowRect(i);
                const QPointF c(a.center().x() - 1, a.center().y() + 1);
                QPolygonF tri({QPointF(c.x() - 3.5, c.y() - 2), QPointF(c.x() + 3.5, c.y() - 2), QPointF(c.x(), c.y() + 2.5)});
                p.setBrush(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
                p.setPen(Qt::NoPen);
                p.drawPolygon(tri);
                p.setBrush(Qt::NoBrush);
            }
        } else if (selected) {
            p.fillRect(box.rect, pal.color(QPalette::Highlight));
        }
        p.setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, box.text);
    }
    if (m_pendingRect.isValid()) {
        p.setPen(pal.color(QPalette::Text));
        p.drawText(m_pendingRect, Qt::AlignVCenter | Qt::AlignLeft, m_pending);
    }
    if (m_dropGap >= 0) {
        int top = 0;
        const int x = gapX(m_dropGap, &top);
        p.setPen(QPen(pal.color(QPalette::Highlight), 2));
        p.drawLine(x, top + 1, x, top + QFontMetrics(font()).height() + 5);
    } else if (hasFocus() && m_editable && selStart == selEnd) {
        int top = 0;
        const int x = gapX(m_cursor, &top);
        p.setPen(pal.color(QPalette::Text));
        p.drawLine(x, top + 3, x, top + QFontMetrics(font()).height() + 3);
    }
}

QSize TokenField::sizeHint() const
{
    layoutBoxes();
    int bottom = QFontMetrics(font()).height() + 6 + Padding;
    for (const Box& b : m_boxes)
        bottom = std::max(bottom, b.rect.bottom() + 1);
    return QSize(320, bottom + Padding);
}

QSize TokenField::minimumSizeHint() const
{
    return QSize(60, QFontMetrics(font()).height() + 6 + 2 * Padding);
}

void TokenField::changed()
{
    m_layoutValid = false;
    updateGeometry();
    update();
    emit textDidChange();
}

bool TokenField::commitPending()
{
    if (m_pending.isEmpty())
        return false;
    const QString text = m_pending;
    m_pending.clear();
    const QVariant object = effective(m_delegate)->representedObjectForEditingString(this, text);
    insertElements({object.isValid() ? object : QVariant(text)}, m_cursor, false);
    return true;
}

void TokenField::insertElements(QVariantList elements, int at, bool emitChange)
{
    at = std::clamp(at, 0, int(m_elements.size()));
    elements = effective(m_delegate)->shouldAddObjects(this, elements, at);
    for (int i = 0; i < int(elements.size()); ++i)
        m_elements.insert(at + i, elements[i]);
    m_cursor = m_anchor = at + int(elements.size());
    m_layoutValid = false;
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
    m_layoutValid = false;
    return true;
}

void TokenField::moveCursor(int to, bool extend)
{
    m_cursor = std::clamp(to, 0, int(m_elements.size()));
    if (!extend)
        m_anchor = m_cursor;
    m_layoutValid = false;
    update();
}

void TokenField::selectAll()
{
    if (commitPending())
        changed();
    m_anchor = 0;
    m_cursor = int(m_elements.size());
    update();
}

QVariantList TokenField::selectedElements() const
{
    return m_elements.mid(selectionStart(), selectionEnd() - selectionStart());
}

QMimeData* TokenField::mimeDataForElements(const QVariantList& elements)
{
    auto* data = new QMimeData;
    if (!effective(m_delegate)->writeRepresentedObjects(this, elements, data)) {
        QString text;
        for (const QVariant& e : elements)
            text += displayText(e);
        data->setText(text);
    }
    return data;
}

QVariantList TokenField::elementsFromMimeData(const QMimeData* data)
{
    return data ? effective(m_delegate)->readFromPasteboard(this, data) : QVariantList();
}

void TokenField::copy()
{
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
    if (deleteSelection())
        changed();
}

void TokenField::paste()
{
    if (!m_editable)
        return;
    const QVariantList elements = elementsFromMimeData(QApplication::clipboard()->mimeData());
    if (elements.isEmpty())
        return;
    commitPending();
    deleteSelection();
    insertElements(elements, m_cursor);
}

QMenu* TokenField::visibleMenu() const
{
    return m_menuShown && m_menuShown->isVisible() ? m_menuShown.data() : nullptr;
}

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
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const bool left = event->key() == Qt::Key_Left;
            if (commitPending())
                changed();
            if (!shift && selectionStart() != selectionEnd())
                moveCursor(left ? selectionStart() : selectionEnd(), false);
            else
                moveCursor(m_cursor + (left ? -1 : 1), shift);
            break;
        }
        case Qt::Key_Home:
        case Qt::Key_End:
            if (commitPending())
                changed();
            moveCursor(event->key() == Qt::Key_Home ? 0 : int(m_elements.size()), shift);
            break;
        case Qt::Key_Backspace:
        case Qt::Key_Delete: {
            if (!m_editable)
                break;
            const bool back = event->key() == Qt::Key_Backspace;
            if (!m_pending.isEmpty() && back) {
                m_pending.chop(1);
                changed();
                break;
            }
            commitPending();
            if (deleteSelection()) {
                changed();
                break;
            }
            const int i = back ? m_cursor - 1 : m_cursor;
            if (i < 0 || i >= int(m_elements.size()))
                break;
            const QVariant element = m_elements[i];
            // Literal text loses one character; a token goes whole.
            if (element.typeId() == QMetaType::QString && element.toString().size() > 1 && !isTokenStyle(element)) {
                QString text = element.toString();
                if (back)
                    text.chop(1);
                else
                    text.remove(0, 1);
                m_elements[i] = text;
            } else {
                m_elements.removeAt(i);
                if (back)
                    --m_cursor;
            }
            m_anchor = m_cursor;
            changed();
            break;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (commitPending())
                changed();
            event->ignore();
            return;
        case Qt::Key_Menu:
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
            if (!m_editable || text.isEmpty() || !text.at(0).isPrint()
                || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
                QWidget::keyPressEvent(event);
                return;
            }
            for (const QChar c : text) {
                if (m_tokenizing.contains(c)) {
                    commitPending();
                } else {
                    if (m_pending.isEmpty())
                        deleteSelection();
                    m_pending += c;
                }
            }
            changed();
            break;
        }
        }
    }
    event->accept();
}

bool TokenField::focusNextPrevChild(bool next)
{
    if (commitPending())
        changed();
    return QWidget::focusNextPrevChild(next);
}

void TokenField::focusOutEvent(QFocusEvent* event)
{
    // A menu of our own taking the focus does not end the typing.
    if (event->reason() != Qt::PopupFocusReason && commitPending())
        changed();
    QWidget::focusOutEvent(event);
}

void TokenField::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    if (commitPending())
        changed();
    const QPoint pos = event->position().toPoint();
    const int index = elementAt(pos);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    m_pressPos = pos;
    m_mayDrag = false;
    if (index >= 0 && (event->button() == Qt::RightButton || menuArrowRect(index).contains(pos))) {
        m_anchor = index;
        m_cursor = index + 1;
        update();
        showMenu(index);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (index >= 0 && index >= selectionStart() && index < selectionEnd()) {
        m_mayDrag = true;
    } else if (index >= 0 && isTokenStyle(m_elements[index]) && !shift) {
        m_anchor = index;
        m_cursor = index + 1;
        m_mayDrag = true;
    } else {
        moveCursor(gapAt(pos), shift);
    }
    update();
}

void TokenField::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (!m_mayDrag) {
        moveCursor(gapAt(pos), true);
        return;
    }
    if ((pos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    m_mayDrag = false;
    const QVariantList elements = selectedElements();
    if (elements.isEmpty())
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeDataForElements(elements));
    m_draggingOut = true;
    // Within an editable field a drag moves; anywhere else it copies.
    drag->exec(m_editable ? Qt::CopyAction | Qt::MoveAction : Qt::CopyAction, m_editable ? Qt::MoveAction : Qt::CopyAction);
    m_draggingOut = false;
}

void TokenField::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_mayDrag && event->button() == Qt::LeftButton) {
        const int index = elementAt(event->position().toPoint());
        if (index >= 0) {
            m_anchor = index;
            m_cursor = index + 1;
            update();
        }
    }
    m_mayDrag = false;
}

void TokenField::dragEnterEvent(QDragEnterEvent* event)
{
    if (!m_editable || elementsFromMimeData(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    if (event->source() == this)
        event->setDropAction(Qt::MoveAction);
    else
        event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TokenField::dragMoveEvent(QDragMoveEvent* event)
{
    m_dropGap = gapAt(event->position().toPoint());
    event->setDropAction(event->source() == this ? Qt::MoveAction : Qt::CopyAction);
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
    const QVariantList elements = elementsFromMimeData(event->mimeData());
    if (!m_editable || elements.isEmpty()) {
        event->ignore();
        update();
        return;
    }
    int gap = gapAt(event->position().toPoint());
    if (event->source() == this) {
        // A move within the field: the dragged elements leave, the archived copies arrive.
        const int s = selectionStart();
        const int e = selectionEnd();
        if (gap >= s && gap <= e) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
            update();
            return;
        }
        deleteSelection();
        if (gap > e)
            gap -= e - s;
        event->setDropAction(Qt::MoveAction);
    } else {
        event->setDropAction(Qt::CopyAction);
    }
    insertElements(elements, gap, false);
    m_anchor = gap;
    event->accept();
    changed();
}
