#pragma once

#include "platform/base/Error.h"

#include <QString>
#include <functional>

class QWidget;

// Loads the windows and views of the interface files (Qt Designer .ui files in the main
// bundle's Resources/Interface folder). Our own widget classes named in a file are made by
// the factories registered here, so a file can place them like any Qt widget.
class InterfaceLoader {
public:
    using WidgetFactory = std::function<QWidget*(QWidget* parent)>;

    // Registers the factory for a class name used in interface files (once per class).
    static void registerWidgetClass(const QString& className, WidgetFactory factory);

    // The top-level widget of "<name>.ui", parented to `parent`. Null when the file is missing
    // or cannot be read; the error then names the file.
    static QWidget* load(const QString& name, QWidget* parent = nullptr, Error* error = nullptr);

    // The path of "<name>.ui" in the main bundle, empty when there is none.
    static QString pathForInterface(const QString& name);
};
