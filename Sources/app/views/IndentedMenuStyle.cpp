/*
 * A proxy style that moves menu items right by a level stored as a dynamic property on each
 * action. Every row's width grows by the deepest level in its menu. Drawing paints the row's
 * background at full width, then paints its text and icon again in a clipped, indented rectangle.
 */
#include "app/views/IndentedMenuStyle.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <algorithm>

namespace {
const char* const IndentationLevelProperty = "indentationLevel";
// Levels are clamped to 0 through 8.
constexpr int MaximumLevel = 8;
} // namespace

void IndentedMenuStyle::setIndentationLevel(QAction* item, int level)
{
    item->setProperty(IndentationLevelProperty, level);
}

int IndentedMenuStyle::indentationLevel(const QAction* item)
{
    // A missing property reads as 0. Negative or larger values are clamped.
    return item ? std::clamp(item->property(IndentationLevelProperty).toInt(), 0, MaximumLevel) : 0;
}

int IndentedMenuStyle::indentationWidth(const QWidget* widget) const
{
    // One level is one small icon size: if that is 16 pixels, level 3 indents by 48.
    return pixelMetric(PM_SmallIconSize, nullptr, widget);
}

QSize IndentedMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                          const QWidget* widget) const
{
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    // The option does not tell which item it sizes, so every row makes room for the deepest.
    if (type == CT_MenuItem) {
        int deepest = 0;
        if (const auto* menu = qobject_cast<const QMenu*>(widget)) {
            for (const QAction* item : menu->actions())
                deepest = std::max(deepest, indentationLevel(item));
        }
        result.rwidth() += deepest * indentationWidth(widget);
    }
    return result;
}

void IndentedMenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    const auto* menu = qobject_cast<const QMenu*>(widget);
    // The action under the centre of the row's rectangle identifies the item. Any other element,
    // or no action there, gives level 0 and the unchanged drawing.
    const int level = element == CE_MenuItem && item && menu ? indentationLevel(menu->actionAt(option->rect.center())) : 0;
    if (level == 0) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The row's background and highlight first, then its content moved right; the content's
    // own left edge (where a highlight draws its outline) stays outside the clip.
    const int indent = level * indentationWidth(widget);
    // The background copy drops the text, icon and check mark, so only the background and
    // highlight are painted at full width.
    QStyleOptionMenuItem background(*item);
    background.text.clear();
    background.icon = QIcon();
    background.checkType = QStyleOptionMenuItem::NotCheckable;
    QProxyStyle::drawControl(element, &background, painter, widget);
    QStyleOptionMenuItem content(*item);
    content.rect.adjust(indent, 0, 0, 0);
    painter->save();
    // The clip starts one pixel right of the indented edge.
    painter->setClipRect(content.rect.adjusted(1, 0, 0, 0), Qt::IntersectClip);
    QProxyStyle::drawControl(element, &content, painter, widget);
    painter->restore();
}
