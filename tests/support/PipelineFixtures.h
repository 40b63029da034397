#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// Small real files for the screenshot pipeline's tests.
namespace tw::test {

// A PNG of the size in pixels; `dpi` is recorded in its pHYs chunk, 0 records none.
bool writePNG(const QString& path, int width, int height, int dpi = 72);
// A one-page PDF whose media box is `points` in size.
bool writePDF(const QString& path, const QSizeF& points);
// A well-formed PDF document whose page tree holds no page.
bool writePDFWithoutPages(const QString& path);

// The value stored for a key in the domain's preferences file on disk (not any cache).
QVariant storedValue(const QString& key, const QString& domain = QStringLiteral("com.obrenvale.Tallywick"));
// Writes a value into the domain's preferences file at once, as another program would.
void storeValue(const QString& key, const QVariant& value, const QString& domain = QStringLiteral("com.obrenvale.Tallywick"));

// Puts a screenshot into a folder as the screenshot tool does: written under a hidden name
// first, then renamed into place, so a watcher only ever sees the finished file. Returns the
// final path, or an empty string when either step fails.
QString placeScreenshot(const QString& folder, const QString& name, const QByteArray& bytes);

// Writes a file in place under its final name, the way a copy from a slow source does: in
// `pieces` parts with a pause of `pauseMs` after each but the last, the file open for writing
// throughout. `whileOpen` runs after each part, before the pause (the last one just before
// the close). False when the file cannot be made or written.
bool writeSlowly(const QString& path, const QByteArray& bytes, int pieces, int pauseMs,
                 const std::function<void(int piecesWritten)>& whileOpen = {});

// Names in a folder, sorted (hidden ones included), for "nothing else was left" checks.
QStringList folderEntries(const QString& folder);

// Image header of a file: "png", "jpeg", "tiff", "gif", "bmp", "pdf" or empty.
QString sniffImageType(const QString& path);

} // namespace tw::test
