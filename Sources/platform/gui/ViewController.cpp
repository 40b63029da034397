/*
 * Loads the view from its interface file on first request and runs viewDidLoad on it; a failed
 * load or setup is remembered, so view() returns null from then on without trying again.
 */
#include "platform/gui/ViewController.h"

#include "platform/base/Log.h"
#include "platform/gui/InterfaceLoader.h"

ViewController::ViewController(QString interfaceName, QObject* parent)
    : QObject(parent), m_interfaceName(std::move(interfaceName))
{
}

ViewController::~ViewController()
{
    // A view placed into a container belongs to it; an unplaced one is ours.
    if (m_view && !m_view->parentWidget())
        delete m_view.data();
}

QWidget* ViewController::view()
{
    if (m_view || m_loadFailed)
        return m_view;
    Error failure;
    QWidget* view = InterfaceLoader::load(m_interfaceName, nullptr, &failure);
    if (!view) {
        m_loadFailed = true;
        return nullptr;
    }
    m_view = view;
    if (!viewDidLoad(&failure)) {
        OVLogError("The view “%@” could not be set up: %@", m_interfaceName, failure.description());
        // A view that fails its setup is deleted rather than kept, so isViewLoaded stays false.
        delete view;
        m_view.clear();
        m_loadFailed = true;
    }
    return m_view;
}

void ViewController::logMissingOutlet(const char* objectName) const
{
    OVLogError("The interface file “%@” has no “%@”.", m_interfaceName, QString::fromLatin1(objectName));
}
