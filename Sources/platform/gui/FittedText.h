#pragma once

#include <QFontMetrics>
#include <QString>

// A name shown on one line (a button's title, a menu item) keeps its ends and loses its middle
// until it fits `width` pixels in `metrics`; the whole text when it fits. Only as much of the
// text as could fit is measured, so any length costs the same.
QString ovElidedToWidth(const QString& text, const QFontMetrics& metrics, int width);

// The whole of a long name as a tool tip shows it: broken into lines of a bounded width, even
// inside a word, as a tool tip breaks no word by itself, and escaped so that no name is read as
// markup. A text of more lines than a screen holds loses its middle lines.
QString ovWrappingToolTip(const QString& text);
