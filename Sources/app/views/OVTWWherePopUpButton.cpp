/*
 * A push button that pops up a menu of items, keeps one selected index and shows that item's icon
 * and title. The title is elided only when painted. setItemsMenu adopts the menu and wires its
 * triggered, aboutToShow and item-changed signals back to the selection and the title. chromeWidth
 * measures what the style adds around the text, so sizeHint, minimumSizeHint and displayedTitle
 * can give the rest to the title. An application-wide event filter looks up each key in this
 * window in m_keyEquivalentMap and hands a matched action name to the window's controller.
 */
#include "app/views/OVTWWherePopUpButton.h"

#include "app/views/IndentedMenuStyle.h"
#include "platform/gui/FittedText.h"
#include "platform/gui/KeyboardShortcut.h"
#include "platform/gui/WindowController.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace {
// Dynamic property names under which an item keeps its tag and its whole, unelided title.
const char* const TagProperty = "ovTag";
const char* const TitleProperty = "ovTitle";

// The button's preferred and least room for its title, and the menu's most for an item's, in
// average characters; a menu item takes at most half the screen's width.
constexpr int PreferredColumns = 40;
constexpr int MinimumColumns = 10;
constexpr int MenuColumns = 50;
} // namespace

OVTWWherePopUpButton::OVTWWherePopUpButton(QWidget* parent) : QPushButton(parent)
{
    // The title is elided to whatever width the row gives, down to the least.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    setupKeyEquivalentMap();
    // Installed on the application, so key events for every widget pass through here first;
    // eventFilter keeps only those of this button's window.
    qApp->installEventFilter(this);
}

void OVTWWherePopUpButton::setupKeyEquivalentMap()
{
    // Masks in the stored form of key equivalents: Command is Ctrl here, Option Alt, Control Meta.
    constexpr quint64 Shift = ShortcutModifierShift, Option = ShortcutModifierOption,
                      Command = ShortcutModifierCommand;
    const quint64 shiftCommand = Shift | Command;
    // Keys are matched as keyText produces them. Shift turns a letter upper-case, so Ctrl+D looks
    // up "d" under Command alone, and Shift+Ctrl+D looks up "D" under Shift|Command; both reach
    // the desktop action.
    m_keyEquivalentMap = {
        {Command, {{QStringLiteral("d"), QStringLiteral("switchLocationToDesktop:")}}},
        {shiftCommand,
         {{QStringLiteral("C"), QStringLiteral("switchLocationToComputer:")},
          {QStringLiteral("H"), QStringLiteral("switchLocationToHome:")},
          {QStringLiteral("D"), QStringLiteral("switchLocationToDesktop:")},
          {QStringLiteral("A"), QStringLiteral("switchLocationToApplications:")},
          {QStringLiteral("O"), QStringLiteral("switchLocationToDocuments:")},
          {QStringLiteral("U"), QStringLiteral("switchLocationToUtilities:")},
          // Named for completeness; no responder carries them out, so they stay unhandled.
          {QStringLiteral("K"), QStringLiteral("switchLocationToNetwork:")},
          {QStringLiteral("I"), QStringLiteral("switchLocationToiCloudDrive:")},
          {QStringLiteral("G"), QStringLiteral("chooseLocation:")}}},
        {Option | Command, {{QStringLiteral("l"), QStringLiteral("switchLocationToDownloads:")}}},
    };
}

void OVTWWherePopUpButton::setItemsMenu(QMenu* menu)
{
    // The earlier menu is owned by this button, so it is deleted later. Passing the same menu
    // again keeps it alive.
    if (m_menu && m_menu != menu)
        m_menu->deleteLater();
    m_menu = menu;
    // Reset before wiring; it stays -1 for a null or empty menu, so selectedItem is null and the
    // title is emptied.
    m_selectedIndex = -1;
    if (menu) {
        // The menu's own window flags are kept so it still opens as a popup window while this
        // button owns it.
        menu->setParent(this, menu->windowFlags());
        // Items show their indentation level.
        auto* style = new IndentedMenuStyle;
        // Parented to the menu, so the style is deleted with it.
        style->setParent(menu);
        menu->setStyle(style);
        connect(menu, &QMenu::triggered, this, [this](QAction* action) {
            // The index is looked up in the menu's present list; an action outside that list gives
            // -1 and is ignored.
            const int index = items().indexOf(action);
            if (index < 0)
                return;
            selectItemAtIndex(index);
            emit activated(index);
        });
        connect(menu, &QMenu::aboutToShow, this, [this] {
            // Opens the menu with the selected item highlighted.
            if (QAction* selected = selectedItem())
                m_menu->setActiveAction(selected);
        });
        // Only items present now are watched; an item added later does not refresh the button when
        // it changes.
        for (QAction* item : menu->actions())
            connect(item, &QAction::changed, this, &OVTWWherePopUpButton::refreshTitle);
        // An elided item shows its whole title when the pointer rests on it.
        menu->setToolTipsVisible(true);
        if (!menu->actions().isEmpty())
            m_selectedIndex = 0;
    }
    setMenu(menu);
    refreshTitle();
}

QList<QAction*> OVTWWherePopUpButton::items() const
{
    return m_menu ? m_menu->actions() : QList<QAction*>();
}

QAction* OVTWWherePopUpButton::itemAtIndex(int index) const
{
    const QList<QAction*> all = items();
    return index >= 0 && index < all.size() ? all.at(index) : nullptr;
}

QAction* OVTWWherePopUpButton::itemWithTag(int wanted) const
{
    for (QAction* item : items()) {
        if (!item->isSeparator() && tag(item) == wanted)
            return item;
    }
    return nullptr;
}

void OVTWWherePopUpButton::selectItemAtIndex(int index)
{
    if (!itemAtIndex(index))
        return;
    m_selectedIndex = index;
    refreshTitle();
}

void OVTWWherePopUpButton::refreshTitle()
{
    QAction* selected = selectedItem();
    setText(selected ? itemTitle(selected) : QString());
    setIcon(selected ? selected->icon() : QIcon());
    refreshToolTip();
}

void OVTWWherePopUpButton::refreshToolTip()
{
    const QString title = text();
    // A tool tip is set only when the painted title is cut; it is empty when the whole title fits.
    setToolTip(displayedTitle() == title ? QString() : ovWrappingToolTip(title));
}

void OVTWWherePopUpButton::setItemTitle(QAction* item, const QString& title)
{
    const QFontMetrics metrics(QApplication::font("QMenu"));
    // The menu font's average character width times 50, capped at half the primary screen. With
    // 7-pixel characters on a screen 1280 wide the bound is min(350, 640) = 350.
    int most = metrics.averageCharWidth() * MenuColumns;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        most = std::min(most, screen->availableGeometry().width() / 2);
    const QString shown = ovElidedToWidth(title, metrics, most);
    // The property first: a new title changes the text or the tool tip, whose change
    // notification refreshes a button showing the item.
    item->setProperty(TitleProperty, title);
    item->setToolTip(shown == title ? QString() : ovWrappingToolTip(title));
    item->setText(shown);
}

QString OVTWWherePopUpButton::itemTitle(const QAction* item)
{
    const QVariant title = item->property(TitleProperty);
    // Falls back to the text when setItemTitle was never called for the item.
    return title.isValid() ? title.toString() : item->text();
}

int OVTWWherePopUpButton::chromeWidth() const
{
    // Measured as the push button measures its size hint, around a title wide enough that no
    // least width of the style comes into it.
    constexpr int Probe = 1000;
    QStyleOptionButton option;
    initStyleOption(&option);
    int contents = Probe;
    if (!icon().isNull())
        contents += option.iconSize.width() + 4;
    option.rect.setSize(QSize(contents, fontMetrics().height()));
    // menu() is the menu that setItemsMenu passed to setMenu; without one no indicator is counted.
    if (menu())
        contents += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
    const QSize size(contents, std::max(fontMetrics().height(), icon().isNull() ? 0 : option.iconSize.height()));
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, size, this).width() - Probe;
}

QString OVTWWherePopUpButton::displayedTitle() const
{
    // Elided to whatever the present width leaves after chromeWidth.
    return ovElidedToWidth(text(), fontMetrics(), width() - chromeWidth());
}

QSize OVTWWherePopUpButton::sizeHint() const
{
    QSize hint = QPushButton::sizeHint();
    // The stock hint follows the whole title. It is capped at chrome plus 40 average characters,
    // so a short title keeps the smaller stock width.
    hint.setWidth(std::min(hint.width(), chromeWidth() + fontMetrics().averageCharWidth() * PreferredColumns));
    return hint;
}

QSize OVTWWherePopUpButton::minimumSizeHint() const
{
    // Starts from the full sizeHint, not the stock minimum, and caps it at 10 characters of title.
    QSize hint = QPushButton::sizeHint();
    hint.setWidth(std::min(hint.width(), chromeWidth() + fontMetrics().averageCharWidth() * MinimumColumns));
    return hint;
}

void OVTWWherePopUpButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the painted text is elided; text() keeps the whole title for the tool tip and the size
    // hints.
    option.text = displayedTitle();
    painter.drawControl(QStyle::CE_PushButton, option);
}

void OVTWWherePopUpButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    // A new width may make the title fit or no longer fit, so the tool tip is recomputed.
    refreshToolTip();
}

int OVTWWherePopUpButton::tag(const QAction* item)
{
    // A missing property converts to 0, so itemWithTag(0) returns the first non-separator item
    // without a tag.
    return item ? item->property(TagProperty).toInt() : 0;
}

void OVTWWherePopUpButton::setTag(QAction* item, int value)
{
    item->setProperty(TagProperty, value);
}

QString OVTWWherePopUpButton::keyText(const QKeyEvent* event)
{
    const int key = event->key();
    // Letters are rebuilt from the key code, not from the event text, so the result does not
    // depend on what Ctrl or Alt do to the text. Ctrl+D gives "d"; Shift+Ctrl+D gives "D".
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar letter(char16_t(u'a' + (key - Qt::Key_A)));
        return event->modifiers() & Qt::ShiftModifier ? letter.toUpper() : letter;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(char16_t(u'0' + (key - Qt::Key_0))));
    if (key == Qt::Key_Period)
        return QStringLiteral(".");
    return event->text();
}

quint64 OVTWWherePopUpButton::modifierMask(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    quint64 mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= ShortcutModifierShift;
    // Ctrl is recorded as the Command bit and Meta as the Control bit, matching the masks stored
    // in the map.
    if (modifiers & Qt::ControlModifier)
        mask |= ShortcutModifierCommand;
    if (modifiers & Qt::AltModifier)
        mask |= ShortcutModifierOption;
    if (modifiers & Qt::MetaModifier)
        mask |= ShortcutModifierControl;
    return mask;
}

QString OVTWWherePopUpButton::selectorForKeyEquivalent(const QString& key, quint64 mask) const
{
    if (key.isEmpty())
        return {};
    // The mask must match exactly: Shift+Ctrl+Alt+D finds no inner map and gives the empty text.
    return m_keyEquivalentMap.value(mask).value(key);
}

bool OVTWWherePopUpButton::performKeyEquivalent(const QKeyEvent* event)
{
    const QString action = selectorForKeyEquivalent(keyText(event), modifierMask(event));
    if (action.isEmpty())
        return false;
    // The button carries out none of these itself; its window's controller does.
    WindowController* controller = WindowController::controllerForWindow(this);
    // False when there is no controller or it does not perform the action, so the key press
    // continues to the other handlers.
    return controller && controller->performAction(action, nullptr);
}

bool OVTWWherePopUpButton::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Only key events for widgets in this button's own window, while the button is enabled and is
    // not itself a top-level window.
    if ((type == QEvent::ShortcutOverride || type == QEvent::KeyPress) && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == window() && window() != this && isEnabled()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (type == QEvent::ShortcutOverride) {
            // Claim the key from other shortcuts; the press that follows performs it.
            if (!selectorForKeyEquivalent(keyText(key), modifierMask(key)).isEmpty()) {
                key->accept();
                return true;
            }
        } else if (performKeyEquivalent(key)) {
            return true;
        }
    }
    return QPushButton::eventFilter(watched, event);
}
