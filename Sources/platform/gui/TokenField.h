#pragma once

#include "platform/gui/TokenFieldDelegate.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariantList>
#include <QWidget>
#include <vector>

class QMenu;
class QMimeData;

// A text field of elements (NSTokenField's role): literal text and token chips. Typed text is
// ended by a tokenizing character (and by Return, Tab or leaving the field) and then handed
// to the delegate, which may turn it into a token. A token can have a menu (click its arrow,
// or press the menu key / Alt+Down when it is selected). Arrows, Shift+arrows, Home, End,
// Backspace, Delete and select-all edit by elements; copy, cut, paste and drag go through the
// delegate's pasteboard hooks, with plain text as fallback.
class TokenField : public QWidget {
    Q_OBJECT
public:
    explicit TokenField(QWidget* parent = nullptr);

    void setDelegate(TokenFieldDelegate* delegate) { m_delegate = delegate; update(); }
    TokenFieldDelegate* delegate() const { return m_delegate; }

    // Characters that end a component (default ",").
    void setTokenizingCharacters(const QString& characters) { m_tokenizing = characters; }
    QString tokenizingCharacters() const { return m_tokenizing; }

    // A field that is not editable still selects, copies and drags (copy only).
    void setEditable(bool editable);
    bool isEditable() const { return m_editable; }

    // The elements, with text being typed as a literal element at the insertion point.
    QVariantList objectValue() const;
    // Replaces every element; sends no textDidChange.
    void setObjectValue(const QVariantList& elements);

    // Selection by elements: [selectionStart, selectionEnd).
    int selectionStart() const { return std::min(m_anchor, m_cursor); }
    int selectionEnd() const { return std::max(m_anchor, m_cursor); }
    int cursorPosition() const { return m_cursor; }
    QString pendingText() const { return m_pending; }

    // Rectangle of an element in widget coordinates (empty when out of range), and of its
    // menu arrow (empty when it has no menu).
    QRect elementRect(int index) const;
    QRect menuArrowRect(int index) const;

    void selectAll();
    void copy();
    void cut();
    void paste();

    // The menu shown for a token at the moment, if any.
    QMenu* visibleMenu() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Every change made by the user (typing, deleting, pasting, dropping).
    void textDidChange();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Box {
        QRect rect;
        QString text;
        bool token = false;
        bool menu = false;
    };

    QString displayText(const QVariant& element) const;
    bool isTokenStyle(const QVariant& element) const;
    bool hasMenu(const QVariant& element) const;
    void layoutBoxes() const;
    int gapAt(const QPoint& point) const;
    int elementAt(const QPoint& point) const;
    int gapX(int gap, int* line = nullptr) const;

    bool commitPending();
    void insertElements(QVariantList elements, int at, bool emitChange = true);
    bool deleteSelection();
    void moveCursor(int to, bool extend);
    void showMenu(int index);
    QVariantList selectedElements() const;
    QMimeData* mimeDataForElements(const QVariantList& elements);
    QVariantList elementsFromMimeData(const QMimeData* data);
    void changed();

    TokenFieldDelegate* m_delegate = nullptr;
    QString m_tokenizing = QStringLiteral(",");
    bool m_editable = true;
    QVariantList m_elements;
    QString m_pending;
    int m_cursor = 0;
    int m_anchor = 0;
    int m_dropGap = -1;
    QPoint m_pressPos;
    bool m_mayDrag = false;
    bool m_draggingOut = false;
    QPointer<QMenu> m_menuShown;
    mutable std::vector<Box> m_boxes;  // one per element; the pending text has its own
    mutable QRect m_pendingRect;
    mutable bool m_layoutValid = false;
};
