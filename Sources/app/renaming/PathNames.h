#pragma once

#include <QString>

// The path-name rules of file names: the extension is the text after the last period of the
// last component, unless that period starts the name (".hidden" has none).
namespace PathNames {

QString lastPathComponent(const QString& path);
QString deletingLastPathComponent(const QString& path);
QString appendingPathComponent(const QString& folder, const QString& name);
QString pathExtension(const QString& name);
QString deletingPathExtension(const QString& name);
QString appendingPathExtension(const QString& name, const QString& extension);

// The longest file name the file systems take, counted in UTF-8 bytes (a letter beyond
// ASCII takes two to four).
inline constexpr qsizetype MaxFileNameBytes = 255;
bool isTooLongForFileName(const QString& name);

} // namespace PathNames
