#pragma once

#include <QImage>
#include <QSizeF>
#include <QWidget>

// The renaming window's image: drawn centred, scaled down (never up) to fit within an
// 8-point margin. Its natural size is the image's own size plus 16 in each direction.
class OVTWScreenshotImageView : public QWidget {
    Q_OBJECT
public:
    static constexpr int Margin = 8;

    explicit OVTWScreenshotImageView(QWidget* parent = nullptr);

    // `pointSize` is the image's size in points (empty: its pixels).
    void setImage(const QImage& image, const QSizeF& pointSize = {});
    const QImage& image() const { return m_image; }
    // The size the image is shown at when nothing scales it down.
    QSizeF imageSize() const { return m_imageSize; }

    // With an image, its size plus 16 by 16; else the widget's own size hint.
    QSize intrinsicContentSize() const;
    QSize sizeHint() const override { return intrinsicContentSize(); }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QSizeF m_imageSize;
};
