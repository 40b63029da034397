#pragma once

#include "platform/apps/Application.h"

#include <QDBusAbstractAdaptor>
#include <QStringList>

// The bus object. Only this user's processes reach the session bus; every method does
// no more than the delegate's handlers would for the same event.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.obrenvale.Tallywick.Application")
public:
    explicit ApplicationAdaptor(Application* app) : QDBusAbstractAdaptor(app), m_app(app) {}

public slots:
    void HandleAppleEvent(const QString& eventClass, const QString& eventID)
    {
        QMetaObject::invokeMethod(m_app, [a = m_app, eventClass, eventID] { a->dispatchAppleEvent(eventClass, eventID); },
                                  Qt::QueuedConnection);
    }
    void OpenArguments(const QStringList& arguments)
    {
        QMetaObject::invokeMethod(m_app, [a = m_app, arguments] { a->dispatchOpenArguments(arguments); }, Qt::QueuedConnection);
    }
    void Terminate()
    {
        QMetaObject::invokeMethod(m_app, [a = m_app] { a->terminate(); }, Qt::QueuedConnection);
    }

private:
    Application* m_app;
};

