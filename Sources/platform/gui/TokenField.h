#pragma once

#include "platform/gui/TokenFieldDelegate.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariantList>
#include <QWidget>
#include <vector>

class QDropEvent;
class QMenu;
class QMimeData;
class QScrollBar;

// A text field of elements (NSTokenField's role): literal text and token chips. Typed text is
// ended by a tokenizing character (and by Return, Tab or leaving the field) and then handed
// to the delegate, which may turn it into a token. A token can have a menu (click its arrow,
// or press the menu key / Alt+Down when it is selected). The caret also goes inside literal
// text (a click, or the arrows, which step through text by characters and over tokens);
// typing there edits that text, and a tokenizing character ends the component before the
// caret. Shift+arrows, Home, End and select-all select by elements, from where the caret shows;
// copy, cut, paste and drag go through the delegate's pasteboard hooks, with plain text as
// fallback; pasted and dropped text has its control characters as blanks. A drop takes the
// keyboard, with the caret after what was dropped. Text from input methods (dead keys, compose, IBus) is typed text; their preedit
// shows at the caret. Ctrl+Z and Ctrl+Shift+Z undo and redo the user's edits, a run of typing
// or deleting as one step.
// Content wraps: literal text breaks across lines, the field grows (height for width) to
// `MaximumVisibleLines` lines and then scrolls, keeping the caret in view.
class TokenField : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaximumVisibleLines = 4;
    // The most the field holds, literal text counted by its characters (UTF-16 units) and any
    // other element as one. A paste or drop takes what room is left, typing stops there, and
    // content set by program is cut to it as a paste is.
    static constexpr qsizetype MaximumLength = 8192;
    // What one element counts for against MaximumLength (an empty text too counts as one).
    static qsizetype lengthOf(const QVariant& element);

    explicit TokenField(QWidget* parent = nullptr);

    void setDelegate(TokenFieldDelegate* delegate) { m_delegate = delegate; update(); }
    TokenFieldDelegate* delegate() const { return m_delegate; }

    // Characters that end a component (default ",").
    void setTokenizingCharacters(const QString& characters) { m_tokenizing = characters; }
    QString tokenizingCharacters() const { return m_tokenizing; }

    // A field that is not editable still selects, copies and drags (copy only). It takes the
    // focus by a click or Tab, not from a drag, and keeps no selection after a drag.
    void setEditable(bool editable);
    bool isEditable() const { return m_editable; }

    // The elements, with text being typed as a literal element at the insertion point.
    QVariantList objectValue() const;
    // Replaces every element and forgets the undo steps; sends no textDidChange. False when
    // the elements were longer than MaximumLength and only their start was taken.
    bool setObjectValue(const QVariantList& elements);
    // Replaces the element at `index` of objectValue() as one undoable step, with the caret
    // just after it (a text cut to the room it has); sends no textDidChange. False when out of
    // range or the text being typed.
    bool replaceElement(int index, const QVariant& element);

    // Selection by elements: [selectionStart, selectionEnd).
    int selectionStart() const { return std::min(m_anchor, m_cursor); }
    int selectionEnd() const { return std::max(m_anchor, m_cursor); }
    int cursorPosition() const { return m_cursor; }
    QString pendingText() const { return m_pending; }

    // Bounding rectangle of an element in widget coordinates (empty when out of range; it
    // lies outside the widget while scrolled out of view), and of its menu arrow (empty when
    // it has no menu).
    QRect elementRect(int index) const;
    QRect menuArrowRect(int index) const;

    void selectAll();
    void copy();
    void cut();
    void paste();
    void undo();
    void redo();

    // The menu shown for a token at the moment, if any.
    QMenu* visibleMenu() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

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
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    // One line's part of an element, in content coordinates (before scrolling): a token has
    // one, literal text one per line it spans.
    struct Fragment {
        QRect rect;
        int start = 0;
        int length = 0;
    };
    struct Box {
        std::vector<Fragment> fragments;
        QString text;
        bool token = false;
        bool menu = false;
        QRect bounds() const;
    };
    struct Layout {
        std::vector<Box> boxes;  // one per element
        Box pending;             // the text being edited, at the cursor
        int lines = 1;
        int height = 0;          // of the content
    };

    QString displayText(const QVariant& element) const;
    bool isTokenStyle(const QVariant& element) const;
    bool isEditableText(const QVariant& element) const;
    bool hasMenu(const QVariant& element) const;
    int advance(const QString& text) const;
    int lineHeight() const;
    int heightForLines(int lines) const;
    // Lays the content out at `width`; with `maximumLines`, only as far as that.
    void layOut(Layout& out, int width, int maximumLines = 0) const;
    void placeText(Box& box, int& x, int& y, int left, int right, int bottom) const;
    void layoutBoxes() const;
    // After a step of an edit: the layout is made again when next needed. After the whole
    // edit: at once, so the scroll bar follows before the next paint.
    void markLayoutDirty();
    void invalidateLayout();
    // The same, scrolled so that the caret shows (after a move, an edit or a resize).
    void invalidateLayoutShowingCaret();
    bool overflows() const;
    void updateScrollBar() const;
    void scrollToCaret() const;
    QRect caretRect() const;
    int scrollOffset() const;
    QPoint toContent(const QPoint& point) const { return point + QPoint(0, scrollOffset()); }
    int gapAt(const QPoint& contentPoint) const;
    int elementAt(const QPoint& contentPoint) const;
    int textOffsetAt(const Box& box, const QPoint& contentPoint) const;
    int gapX(int gap, int* line = nullptr) const;

    // The text being edited as shown: the input method's preedit sits at its caret.
    QString shownPending() const;
    int shownPendingCaret() const { return m_pendingCaret + int(m_preeditCursor); }
    // Typed (or committed by an input method) text: a tokenizing character ends a component.
    void insertTypedText(const QString& text);
    // Whether typing `text` changes anything (a lone tokenizing character may end nothing).
    bool typingEdits(const QString& text) const;
    // Asks the input method to commit its preedit, and drops what it keeps.
    void finishComposition();
    // Shift+arrows, Shift+Home and Shift+End, from the caret as shown.
    void extendSelection(bool towardStart, bool toEdge);
    bool commitPending();
    void editText(int index, int offset);
    void splitPendingAtCaret();
    void moveLeft();
    void moveRight();
    void insertElements(QVariantList elements, int at, bool emitChange = true);
    bool deleteSelection();
    void moveCursor(int to, bool extend);
    void showMenu(int index);
    QVariantList selectedElements() const;
    QMimeData* mimeDataForElements(const QVariantList& elements);
    // What the content counts for against MaximumLength, and what room that leaves.
    qsizetype contentLength() const;
    qsizetype roomLeft() const;
    // The elements that fit in `room`: whole ones while they fit, then the start of a text.
    static QVariantList withinRoom(QVariantList elements, qsizetype room);
    // Whether a drag over this field is the one running from it.
    bool isDragFromHere(const QDropEvent* event) const;
    // What a paste or drop brings, cut to `room`.
    QVariantList elementsFromMimeData(const QMimeData* data, qsizetype room);
    void changed();

    // Undo: each step is the whole editing state before an edit.
    struct EditState {
        QVariantList elements;
        QString pending;
        int pendingCaret = 0;
        QVariant pendingSource;
        int cursor = 0;
        int anchor = 0;
    };
    // Typing and deleting continue a step of their own kind until something else happens.
    enum class EditKind { None, Typing, Deleting, Other };
    static constexpr size_t MaximumUndoSteps = 100;
    EditState editState() const;
    void restoreEditState(EditState state);
    void stepHistory(std::vector<EditState>& from, std::vector<EditState>& to);
    // Called just before an edit of the user's: the state before it becomes an undo step,
    // unless the edit continues a run of the same kind (`last` is the edit before it).
    void recordUndo(EditKind kind, EditKind last = EditKind::None);

    TokenFieldDelegate* m_delegate = nullptr;
    QString m_tokenizing = QStringLiteral(",");
    bool m_editable = true;
    QVariantList m_elements;
    QString m_pending;
    int m_pendingCaret = 0;        // caret within the pending text
    QVariant m_pendingSource;      // the element the pending text was taken from, while unchanged
    QString m_preedit;             // an input method's text being composed, not yet an edit
    qsizetype m_preeditCursor = 0;  // the caret within the preedit
    std::vector<EditState> m_undo;
    std::vector<EditState> m_redo;
    EditKind m_lastEdit = EditKind::None;
    int m_cursor = 0;
    int m_anchor = 0;
    int m_dropGap = -1;
    QPoint m_pressPos;
    bool m_mayDrag = false;
    QPointer<QObject> m_dragOrigin;  // the source of the drag running from here
    QPointer<QMenu> m_menuShown;
    QScrollBar* m_scrollBar = nullptr;
    mutable Layout m_layout;
    // How text too long for its line broke, by where it started, the line's end and the text:
    // typing elsewhere does not break (shape) a long text again. Fragments are relative to the
    // line the text starts on.
    struct Broken {
        std::vector<Fragment> fragments;
        int endX = 0;
        int lines = 0;
    };
    mutable QHash<QString, Broken> m_broken;
    mutable QHash<QString, int> m_advances;
    mutable bool m_layoutValid = false;
    mutable bool m_wantCaretInView = false;
    mutable int m_heightWidth = -1;  // the last height for width, while the content stands
    mutable int m_height = 0;
};
