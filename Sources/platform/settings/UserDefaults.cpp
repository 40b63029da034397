/*
 * Resolves each key through three layers: the parsed launch arguments held in memory, the domain's
 * values in the Preferences store, then the registered defaults. Writes go only to the store, and
 * setObject compares the resolved value before and after a write, so a write hidden by an argument
 * is no change. Observers are kept by id with their key, and m_observedValues holds the last value
 * announced for each observed key, so synchronize can report changes other processes made. The
 * mutex guards the maps only and is released around store reads and observer calls.
 */
#include "platform/settings/UserDefaults.h"

#include "platform/apps/Bundle.h"
#include "platform/settings/Preferences.h"
#include "platform/base/StringConversions.h"

#include <QCoreApplication>

UserDefaults& UserDefaults::standardUserDefaults()
{
    // Built once, with thread-safe initialisation of the local static; the object is allocated
    // here and never deleted, so it stays usable while other statics are destroyed.
    static UserDefaults* defaults = [] {
        QString domain = Bundle::mainBundle().bundleIdentifier();
        if (domain.isEmpty())
            domain = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Tallywick.unbundled")
                                                                   : QCoreApplication::applicationName();
        // Before a QCoreApplication exists there are no arguments to read, so the argument domain
        // starts empty until setArguments fills it.
        const QStringList args = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
        return new UserDefaults(domain, args);
    }();
    return *defaults;
}

UserDefaults::UserDefaults(const QString& domain, const QStringList& arguments)
    : m_domain(domain), m_arguments(parseArguments(arguments))
{
}

QVariantMap UserDefaults::parseArguments(const QStringList& arguments)
{
    QVariantMap out;
    // The first argument is the program itself.
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a.size() > 1 && a.startsWith(QLatin1Char('-')) && !a.startsWith(QStringLiteral("--"))) {
            out.insert(a.mid(1), arguments[i + 1]);
            // The value is consumed so that it is not read as the next key.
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
        // The lock is held only in this block, so the store is read without it.
        std::lock_guard lock(m_mutex);
        auto it = m_arguments.constFind(key);
        if (it != m_arguments.cend())
            return *it;
    }
    const QVariant stored = Preferences::copyAppValue(key, m_domain);
    if (stored.isValid())
        return stored;
    // Registration comes last; a key found nowhere yields an invalid QVariant.
    std::lock_guard lock(m_mutex);
    return m_registration.value(key);
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    // Of the values ovIsNumber accepts, a bool becomes "1" or "0" and others take
    // QVariant::toString; lists, maps and missing keys give an empty string.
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

void UserDefaults::setObject(const QVariant& value, const QString& key, Notify when)
{
    // Both values are resolved through all three domains, so with Notify::OnChange a key
    // overridden by a launch argument never notifies, since its resolved value stays the same.
    const QVariant old = objectForKey(key);
    Preferences::setAppValue(key, value, m_domain);
    const QVariant now = objectForKey(key);
    if (old != now || when == Notify::Always)
        notify(key, old, now);
}

void UserDefaults::removeObjectForKey(const QString& key, Notify when)
{
    // Removal is a write of an invalid QVariant through setObject, so it notifies just as a write
    // does.
    setObject(QVariant(), key, when);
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
    // A key registered again takes the newer value.
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        m_registration.insert(it.key(), it.value());
}

QVariantMap UserDefaults::registrationDomain() const
{
    std::lock_guard lock(m_mutex);
    return m_registration;
}

bool UserDefaults::synchronize()
{
    const bool ok = Preferences::appSynchronize(m_domain);
    // Reads already see what other processes wrote, so observers hear what changed since
    // they last heard of their key, not since this call began.
    QStringList keys;
    {
        std::lock_guard lock(m_mutex);
        // The keys are copied under the lock, which is then released: objectForKey takes the same
        // non-recursive mutex.
        keys = m_observedValues.keys();
    }
    for (const QString& k : std::as_const(keys)) {
        const QVariant now = objectForKey(k);
        QVariant before;
        {
            std::lock_guard lock(m_mutex);
            // The baseline is read per key after objectForKey, since an earlier observer's
            // callback may have changed it.
            before = m_observedValues.value(k);
        }
        if (now != before)
            notify(k, before, now);
    }
    return ok;
}

UserDefaults::ObserverId UserDefaults::addObserver(const QString& key, Observer observer)
{
    // Read before locking, because objectForKey locks the mutex itself.
    const QVariant current = objectForKey(key);
    std::lock_guard lock(m_mutex);
    const ObserverId id = m_nextId++;
    m_observers.emplace(id, std::make_pair(key, std::move(observer)));
    // Only a key's first observer sets the baseline, so a later observer does not reset what the
    // earlier ones last heard.
    if (!m_observedValues.contains(key))
        m_observedValues.insert(key, current);
    return id;
}

void UserDefaults::removeObserver(ObserverId id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_observers.find(id);
    if (it == m_observers.end())
        return;
    const QString key = it->second.first;
    m_observers.erase(it);
    // The baseline is dropped only once no observer of the key remains.
    for (const auto& [other, entry] : m_observers)
        if (entry.first == key)
            return;
    m_observedValues.remove(key);
}

void UserDefaults::notify(const QString& key, const QVariant& oldValue, const QVariant& newValue)
{
    std::vector<Observer> toCall;
    {
        std::lock_guard lock(m_mutex);
        // Writes to unobserved keys add no baseline entry.
        if (m_observedValues.contains(key))
            m_observedValues.insert(key, newValue);
        // The callbacks are copied and called after the lock is released, so an observer may add
        // or remove observers or write defaults; one removed after the copy still hears this
        // change.
        for (const auto& [id, entry] : m_observers)
            if (entry.first == key)
                toCall.push_back(entry.second);
    }
    for (const Observer& o : toCall)
        o(key, oldValue, newValue);
}
