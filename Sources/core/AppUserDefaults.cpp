/*
 * Reads and writes one preferences domain through the Preferences calls, with two shared
 * instances: the program's domain and the screenshot tool's. A read asks the store first and falls
 * back to the registration dictionary under its mutex. Typed getters require the exact variant
 * type and return empty or nullopt on a mismatch, while numeric and bool getters convert through
 * helpers. Every write goes through setObject, which stores the value and then synchronizes.
 */
#include "core/AppUserDefaults.h"

#include "core/DefaultPreferenceValues.h"
#include "platform/settings/Preferences.h"
#include "platform/base/StringConversions.h"

AppUserDefaults::AppUserDefaults(const QString& bundleIdentifier)
    : m_bundleIdentifier(bundleIdentifier)
{
}

AppUserDefaults& AppUserDefaults::sharedTallywickDefaults()
{
    // Allocated once and never deleted, so it stays usable during static destruction; C++ makes
    // the first-call initialisation thread-safe.
    static AppUserDefaults* instance = new AppUserDefaults(TallywickBundleIdentifier);
    return *instance;
}

AppUserDefaults& AppUserDefaults::sharedScreencaptureDefaults()
{
    static AppUserDefaults* instance = new AppUserDefaults(ScreencaptureBundleIdentifier);
    return *instance;
}

QVariantMap AppUserDefaults::registrationDictionary() const
{
    // Returns a copy, so the caller holds no lock.
    std::lock_guard lock(m_registrationMutex);
    return m_registrationDictionary;
}

void AppUserDefaults::registerDefaults(const QVariantMap& dictionary)
{
    std::lock_guard lock(m_registrationMutex);
    // Replaces the whole dictionary rather than merging into it.
    m_registrationDictionary = dictionary;
}

bool AppUserDefaults::synchronize()
{
    return Preferences::appSynchronize(m_bundleIdentifier);
}

QVariant AppUserDefaults::objectForKey(const QString& key) const
{
    const QVariant stored = Preferences::copyAppValue(key, m_bundleIdentifier);
    // A stored value wins even when its type differs from the registered default; a typed getter
    // then returns empty rather than the default.
    if (stored.isValid())
        return stored;
    std::lock_guard lock(m_registrationMutex);
    return m_registrationDictionary.value(key);
}

QString AppUserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    // The type must match exactly: a stored number gives an empty string.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

std::optional<QVariantList> AppUserDefaults::arrayForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return v.toList();
}

std::optional<QVariantMap> AppUserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

std::optional<QByteArray> AppUserDefaults::dataForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QStringList> AppUserDefaults::stringArrayForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    // Any element that is not a string rejects the whole list. ["a", 1] gives nullopt; an empty
    // list gives an empty QStringList.
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList out;
    for (const QVariant& item : v.toList()) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        out << item.toString();
    }
    return out;
}

qint64 AppUserDefaults::integerForKey(const QString& key) const
{
    return ovVariantIntegerValue(objectForKey(key));
}

float AppUserDefaults::floatForKey(const QString& key) const
{
    return ovVariantFloatValue(objectForKey(key));
}

double AppUserDefaults::doubleForKey(const QString& key) const
{
    return ovVariantDoubleValue(objectForKey(key));
}

bool AppUserDefaults::boolForKey(const QString& key) const
{
    return ovVariantBoolValue(objectForKey(key));
}

void AppUserDefaults::setObject(const QVariant& value, const QString& key)
{
    Preferences::setAppValue(key, value, m_bundleIdentifier);
    synchronize(); // every write goes to disk at once; a failed flush is not reported
}

void AppUserDefaults::removeObjectForKey(const QString& key)
{
    // Removal is a write of an invalid variant, so it is synchronized at once like any other
    // write.
    setObject(QVariant(), key);
}

void AppUserDefaults::setInteger(qint64 value, const QString& key)
{
    setObject(QVariant(qlonglong(value)), key);
}

void AppUserDefaults::setFloat(float value, const QString& key)
{
    // A float is stored widened to double.
    setObject(QVariant(double(value)), key);
}

void AppUserDefaults::setDouble(double value, const QString& key)
{
    setObject(QVariant(value), key);
}

void AppUserDefaults::setBool(bool value, const QString& key)
{
    setObject(QVariant(value), key);
}
