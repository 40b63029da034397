#pragma once

#include <QMap>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

class QAction;
class QKeyEvent;

// The Where pop-up: a button that shows its selected menu item and pops up the menu. It turns
// a set of Ctrl-key combinations into folder choices, offered as actions to the window's
// controller, whichever control has the focus. A long title (a folder's name) is shown with
// its middle elided to fit the button, whose width never follows its title, and whole in its
// tool tip.
class OVTWWherePopUpButton : public QPushButton {
    Q_OBJECT
public:
    // mask (ShortcutModifierFlag bits) -> key text -> action name
    using KeyEquivalentMap = QMap<quint64, QMap<QString, QString>>;

    explicit OVTWWherePopUpButton(QWidget* parent = nullptr);

    // Takes the menu; the first item is selected.
    void setItemsMenu(QMenu* menu);
    QMenu* itemsMenu() const { return m_menu; }
    QList<QAction*> items() const;
    QAction* itemAtIndex(int index) const;
    QAction* itemWithTag(int tag) const;
    int indexOfSelectedItem() const { return m_selectedIndex; }
    QAction* selectedItem() const { return itemAtIndex(m_selectedIndex); }
    void selectItemAtIndex(int index);

    const KeyEquivalentMap& keyEquivalentMap() const { return m_keyEquivalentMap; }
    void setKeyEquivalentMap(const KeyEquivalentMap& map) { m_keyEquivalentMap = map; }
    // The action for a key text and an exact modifier mask, or the empty text.
    QString selectorForKeyEquivalent(const QString& key, quint64 modifierMask) const;
    // True when some responder (this button, then the window's controller) performed it.
    bool performKeyEquivalent(const QKeyEvent* event);

    // The key text ("characters ignoring modifiers") and mask of a key event.
    static QString keyText(const QKeyEvent* event);
    static quint64 modifierMask(const QKeyEvent* event);

    // Gives an item its title: the menu shows it elided in the middle to a bounded width, with
    // the whole title as the item's tool tip; the button shows as much as fits.
    static void setItemTitle(QAction* item, const QString& title);
    // The whole title of an item, as given (its text for an item given none).
    static QString itemTitle(const QAction* item);

    // The selected item's title as shown at the button's present width.
    QString displayedTitle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The tag of a menu item (0 when it has none).
    static int tag(const QAction* item);
    static void setTag(QAction* item, int tag);

signals:
    // The user chose an item from the menu (it is now the selected one).
    void activated(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupKeyEquivalentMap();
    void refreshTitle();
    void refreshToolTip();
    // What the style adds around the title: margins, the icon and the menu's arrow.
    int chromeWidth() const;

    QPointer<QMenu> m_menu;
    int m_selectedIndex = -1;
    KeyEquivalentMap m_keyEquivalentMap;
};
