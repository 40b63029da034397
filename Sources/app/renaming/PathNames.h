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

} // namespace PathNames
