#pragma once

#include <QLabel>
#include <QString>

// A label for text that may hold long runs without blanks, such as a file name (a text field
// that wraps by characters and truncates in the middle). It wraps at word boundaries, or
// anywhere when a word is longer than a line; past its maximum line count it elides the middle
// of the text and offers the whole text as its tool tip. Its width never follows its text, so
// no text can widen the window that holds it.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr);

    void setMaximumLineCount(int lines);
    int maximumLineCount() const { return m_maximumLines; }

    // The text as shown at the label's present width: the whole text, or its middle elided.
    QString displayedText() const;
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Shown {
        QString text;
        int lines = 1;
        bool elided = false;
    };
    // The text as laid out within `textWidth` (cached for the last text, width and font).
    const Shown& shownAt(int textWidth) const;
    int textWidthFor(int width) const;

    int m_maximumLines = 3;
    mutable QString m_cachedText;
    mutable int m_cachedWidth = -1;
    mutable QFont m_cachedFont;
    mutable Shown m_cached;
};
