/*
 * Shows one image centred inside the margin, shrunk with its aspect ratio kept when the area is
 * too small and never enlarged. setImage stores the image and its display size, then asks the
 * layout and the painter to catch up.
 */
#include "app/views/OVTWScreenshotImageView.h"

#include <QPainter>
#include <cmath>

OVTWScreenshotImageView::OVTWScreenshotImageView(QWidget* parent) : QWidget(parent)
{
    // Ignored lets the layout give any size; painting then fits the image to whatever space the
    // widget gets.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void OVTWScreenshotImageView::setImage(const QImage& image, const QSizeF& pointSize)
{
    m_image = image;
    // A null image clears the size. An empty pointSize means one point per pixel.
    m_imageSize = image.isNull() ? QSizeF() : (pointSize.isEmpty() ? QSizeF(image.size()) : pointSize);
    updateGeometry();
    update();
}

QSize OVTWScreenshotImageView::intrinsicContentSize() const
{
    if (m_image.isNull())
        return QWidget::sizeHint();
    return QSize(int(std::ceil(m_imageSize.width())) + 2 * Margin, int(std::ceil(m_imageSize.height())) + 2 * Margin);
}

QSize OVTWScreenshotImageView::minimumSizeHint() const
{
    return QSize(2 * Margin + 16, 2 * Margin + 16);
}

void OVTWScreenshotImageView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    const QRectF area = QRectF(rect()).adjusted(Margin, Margin, -Margin, -Margin);
    QSizeF shown = m_imageSize;
    // A widget 216 by 116 leaves an area of 200 by 100, so a 400 by 300 image is scaled by a third
    // to 133.3 by 100.
    if (shown.width() > area.width() || shown.height() > area.height())
        shown.scale(area.size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(), shown);
    target.moveCenter(area.center());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_image);
}
