#pragma once

#include "platform/base/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

// Owns one view made from its interface file (NSViewController's role); the view is loaded
// the first time it is asked for. Outlets are the file's widgets found by object name.
class ViewController : public QObject {
    Q_OBJECT
public:
    explicit ViewController(QString interfaceName, QObject* parent = nullptr);
    ~ViewController() override;

    const QString& interfaceName() const { return m_interfaceName; }
    bool isViewLoaded() const { return !m_view.isNull(); }
    // The view, loading it when needed; null when it cannot be loaded (logged).
    QWidget* view();

    // The view is about to be shown / has been hidden by its container.
    virtual void viewWillAppear() {}
    virtual void viewDidDisappear() {}

    template <typename T>
    T* outlet(const char* objectName) const
    {
        T* found = m_view ? m_view->findChild<T*>(QString::fromLatin1(objectName)) : nullptr;
        if (!found && m_view)
            logMissingOutlet(objectName);
        return found;
    }

protected:
    // Runs once after the view was made; false fails the load.
    virtual bool viewDidLoad(Error*) { return true; }

private:
    void logMissingOutlet(const char* objectName) const;

    QString m_interfaceName;
    QPointer<QWidget> m_view;
    bool m_loadFailed = false;
};
