/*
 * Loads Qt Designer files from the main bundle with a QUiLoader subclass that first asks a
 * process-wide table of widget factories, guarded by one mutex, and otherwise falls back to Qt's
 * own classes. load resolves the path, opens the file and builds the widget; a failure at any of
 * these three steps becomes one Error that is logged and copied out when the caller asks for it.
 */
#include "platform/gui/InterfaceLoader.h"

#include "platform/apps/Bundle.h"
#include "platform/base/Log.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QUiLoader>
#include <QWidget>

namespace {

// Function-local statics are built on first use, so the table and its lock exist whenever the
// first registration arrives.
QMutex& registryMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, InterfaceLoader::WidgetFactory>& registry()
{
    static QHash<QString, InterfaceLoader::WidgetFactory> factories;
    return factories;
}

class Loader : public QUiLoader {
public:
    // Our own classes come from the registry; Qt Designer's plugins are never needed, and
    // scanning and loading them would cost the first window a tenth of a second.
    Loader() { clearPluginPaths(); }

    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override
    {
        // The factory is copied out so that it runs without the lock held; a factory that itself
        // registers a class would otherwise lock the non-recursive mutex twice.
        InterfaceLoader::WidgetFactory factory;
        {
            QMutexLocker lock(&registryMutex());
            factory = registry().value(className);
        }
        if (!factory)
            return QUiLoader::createWidget(className, parent, name);
        QWidget* widget = factory(parent);
        if (widget)
            widget->setObjectName(name);
        return widget;
    }
};

Error loadError(const QString& name, const QString& reason)
{
    return Error(NSCocoaErrorDomain, NSFileReadUnknownError,
                 {{NSLocalizedDescriptionKey, ovFormat("The interface file “%@” could not be loaded.", name)},
                  {NSLocalizedFailureReasonErrorKey, reason}});
}

}  // namespace

void InterfaceLoader::registerWidgetClass(const QString& className, WidgetFactory factory)
{
    QMutexLocker lock(&registryMutex());
    // A second registration under the same name replaces the first.
    registry().insert(className, std::move(factory));
}

QString InterfaceLoader::pathForInterface(const QString& name)
{
    return Bundle::mainBundle().pathForResource(name, QStringLiteral("ui"), QStringLiteral("Interface"));
}

QWidget* InterfaceLoader::load(const QString& name, QWidget* parent, Error* error)
{
    const QString path = pathForInterface(name);
    Error failure;
    QWidget* widget = nullptr;
    if (path.isEmpty()) {
        failure = loadError(name, QStringLiteral("There is no such interface file in the application's resources."));
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            failure = loadError(name, file.errorString());
        } else {
            Loader loader;
            widget = loader.load(&file, parent);
            if (!widget)
                failure = loadError(name, loader.errorString());
        }
    }
    // failure is assigned only on the three failing paths, so a successful load neither logs nor
    // touches *error.
    if (failure) {
        OVLogError("%@", failure.description());
        if (error)
            *error = failure;
    }
    return widget;
}
