#include "app/views/TransparentBox.h"

#include <QPainter>

TransparentBox::TransparentBox(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void TransparentBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The whole bounds, not only the part to repaint: the frame must stay closed.
    painter.fillRect(rect(), QColor::fromRgbF(1.0, 1.0, 1.0, 0.8));
    painter.setPen(QPen(palette().color(QPalette::Dark), 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
