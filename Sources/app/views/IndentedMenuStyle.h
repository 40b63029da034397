#pragma once

#include <QProxyStyle>

class QAction;

// Draws the items of a menu indented by their level (the "indentationLevel" property), as a
// menu of the platform the program was made for shows nested items: the icon and the title
// move right, the highlight still spans the row.
class IndentedMenuStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    static void setIndentationLevel(QAction* item, int level);
    static int indentationLevel(const QAction* item);
    // Pixels per level in `widget` (the menu).
    int indentationWidth(const QWidget* widget) const;

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};
