#include "platform/settings/UserDefaults.h"

#include "platform/apps/Bundle.h"
#include "platform/settings/Preferences.h"
#include "platform/base/StringConversions.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <vector>

namespace {
// The instances with an exit save, written when the QCoreApplication ends.
std::vector<UserDefaults*>& exitSaves()
{
    static std::vector<UserDefaults*> list;
    return list;
}
} // namespace

UserDefaults& UserDefaults::standardUserDefaults()
{
    static UserDefaults* defaults = [] {
        QString domain = Bundle::mainBundle().bundleIdentifier();
        if (domain.isEmpty())
            domain = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Tallywick.unbundled")
                                                                   : QCoreApplication::applicationName();
        const QStringList args = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
        return new UserDefaults(domain, args);
    }();
    return *defaults;
}

UserDefaults::UserDefaults(const QString& domain, const QStringList& arguments)
    : m_domain(domain), m_arguments(parseArguments(arguments))
{
}

UserDefaults::~UserDefaults()
{
    auto& list = exitSaves();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

QVariantMap UserDefaults::parseArguments(const QStringList& arguments)
{
    QVariantMap out;
    // The first argument is the program itself.
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a.size() > 1 && a.startsWith(QLatin1Char('-')) && !a.startsWith(QStringLiteral("--"))) {
            out.insert(a.mid(1), arguments[i + 1]);
            ++i;
        }
    }
    return out;
}

void UserDefaults::setArguments(const QStringList& arguments)
{
    std::lock_guard lock(m_mutex);
    m_arguments = parseArguments(arguments);
}

QVariantMap UserDefaults::argumentDomain() const
{
    std::lock_guard lock(m_mutex);
    return m_arguments;
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_arguments.constFind(key);
        if (it != m_arguments.cend())
            return *it;
    }
    const QVariant stored = Preferences::copyAppValue(key, m_domain);
    if (stored.isValid())
        return stored;
    std::lock_guard lock(m_mutex);
    return m_registration.value(key);
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    if (ovIsNumber(v))
        return v.typeId() == QMetaType::Bool ? (v.toBool() ? QStringLiteral("1") : QStringLiteral("0")) : v.toString();
    return {};
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    return ovVariantIntegerValue(objectForKey(key));
}

double UserDefaults::doubleForKey(const QString& key) const
{
    return ovVariantDoubleValue(objectForKey(key));
}

bool UserDefaults::boolForKey(const QString& key) const
{
    return ovVariantBoolValue(objectForKey(key));
}

void UserDefaults::setObject(const QVariant& value, const QString& key)
{
    const QVariant old = objectForKey(key);
    Preferences::setAppValue(key, value, m_domain);
    scheduleAutosave();
    const QVariant now = objectForKey(key);
    if (old != now)
        notify(key, old, now);
}

void UserDefaults::removeObjectForKey(const QString& key)
{
    setObject(QVariant(), key);
}

void UserDefaults::setBool(bool value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setInteger(qint64 value, const QString& key)
{
    setObject(QVariant(qlonglong(value)), key);
}

void UserDefaults::registerDefaults(const QVariantMap& dictionary)
{
    std::lock_guard lock(m_mutex);
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        m_registration.insert(it.key(), it.value());
}

QVariantMap UserDefaults::registrationDomain() const
{
    std::lock_guard lock(m_mutex);
    return m_registration;
}

void UserDefaults::scheduleAutosave()
{
    if (!QCoreApplication::instance())
        return;
    std::lock_guard lock(m_mutex);
    if (!m_exitSaveInstalled) {
        m_exitSaveInstalled = true;
        if (exitSaves().empty())
            qAddPostRoutine([] {
                for (UserDefaults* d : exitSaves())
                    d->synchronize();
            });
        exitSaves().push_back(this);
    }
    if (m_autosaveScheduled)
        return;
    m_autosaveScheduled = true;
    DispatchQueue::main().afterSeconds(1.0, [weak = std::weak_ptr<UserDefaults*>(m_self)] {
        const std::shared_ptr<UserDefaults*> self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock((*self)->m_mutex);
            (*self)->m_autosaveScheduled = false;
        }
        (*self)->synchronize();
    });
}

bool UserDefaults::synchronize()
{
    QStringList keys;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, entry] : m_observers)
            keys << entry.first;
    }
    QVariantMap before;
    for (const QString& k : keys)
        before.insert(k, objectForKey(k));
    const bool ok = Preferences::appSynchronize(m_domain);
    for (const QString& k : keys) {
        const QVariant now = objectForKey(k);
        if (now != before.value(k))
            notify(k, before.value(k), now);
    }
    return ok;
}

UserDefaults::ObserverId UserDefaults::addObserver(const QString& key, Observer observer)
{
    std::lock_guard lock(m_mutex);
    const ObserverId id = m_nextId++;
    m_observers.emplace(id, std::make_pair(key, std::move(observer)));
    return id;
}

void UserDefaults::removeObserver(ObserverId id)
{
    std::lock_guard lock(m_mutex);
    m_observers.erase(id);
}

void UserDefaults::notify(const QString& key, const QVariant& oldValue, const QVariant& newValue)
{
    std::vector<Observer> toCall;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, entry] : m_observers)
            if (entry.first == key)
                toCall.push_back(entry.second);
    }
    for (const Observer& o : toCall)
        o(key, oldValue, newValue);
}
