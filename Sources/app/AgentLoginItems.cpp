/*
 * Keeps the agent's entries in a login-items list. Each operation walks a snapshot of the list and
 * resolves every entry to a bundle, which it identifies by bundle identifier and version. Adding
 * first clears agent entries and entries of older main applications, then appends an entry that
 * runs the agent's executable. Ensuring adds only when no visible entry resolves to this exact
 * agent path. Removing deletes every entry whose bundle is the agent.
 */
#include "app/AgentLoginItems.h"

#include "core/DefaultPreferenceValues.h"
#include "core/OVStandardVersionComparator.h"
#include "platform/apps/ApplicationLauncher.h"
#include "platform/apps/Bundle.h"
#include "platform/base/Log.h"

#include <QDir>

namespace {
const QString AgentDisplayName = QStringLiteral("TallywickAgent");

// Folds ".." segments, so ".../Contents/MacOS/../Helpers/TallywickAgent.app" and
// ".../Contents/Helpers/TallywickAgent.app" compare equal.
QString standardizedPath(const QUrl& url)
{
    return QDir::cleanPath(url.toLocalFile());
}
} // namespace

AgentLoginItems::AgentLoginItems(LoginItems list, QUrl agentURL, QString ownVersion)
    : m_list(std::move(list)), m_agentURL(std::move(agentURL)), m_ownVersion(std::move(ownVersion))
{
}

QString AgentLoginItems::bundleIdentifierAt(const QUrl& url, QString* version) const
{
    const auto bundle = Bundle::bundleWithPath(url.toLocalFile());
    // No bundle at the path gives an empty identifier and leaves `version` untouched.
    if (!bundle)
        return {};
    if (version)
        *version = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
    return bundle->bundleIdentifier();
}

void AgentLoginItems::addAgentToLoginItems()
{
    // Walks a snapshot, so removals inside the loop do not disturb the iteration.
    for (const LoginItem& item : m_list.snapshot()) {
        QUrl url;
        bool removeIt = false;
        if (const int status = m_list.resolve(item, &url); status != 0) {
            OVLogError("Login item %@ could not be resolved.  Error: %d", item.displayName, status);
            // An entry that cannot be resolved is removed only if it carries the agent's display
            // name.
            removeIt = item.displayName == AgentDisplayName;
        } else {
            QString version;
            const QString identifier = bundleIdentifierAt(url, &version);
            if (identifier == TallywickAgentBundleIdentifier)
                removeIt = true;
            else if (identifier == TallywickBundleIdentifier)
                removeIt = OVStandardVersionComparator::defaultComparator().compareVersion(m_ownVersion, version)
                    == NSOrderedDescending;
        }
        if (!removeIt)
            continue;
        if (const int status = m_list.remove(item); status != 0)
            OVLogError("Login item %@ could not be removed from the list.  Error: %d", item.displayName, status);
    }
    const QString program = ApplicationLauncher::executableForBundle(m_agentURL);
    Error error;
    // Without an executable no insertion is tried, and the same error is logged.
    if (program.isEmpty() || !m_list.insertLast(TallywickAgentBundleIdentifier, AgentDisplayName, {program}, &error))
        OVLogError("Item %@ could not be added to the login item list for an unknown reason.", m_agentURL.toString());
}

void AgentLoginItems::ensureAgentIsInLoginItems()
{
    const QString agentPath = standardizedPath(m_agentURL);
    for (const LoginItem& item : m_list.snapshot()) {
        QUrl url;
        // A hidden entry is one the desktop treats as deleted: it starts nothing.
        if (item.hidden || m_list.resolve(item, &url) != 0)
            continue;
        // Both the identifier and the path must match. An agent entry of another copy does not
        // count, so the add that follows removes it.
        if (bundleIdentifierAt(url) == TallywickAgentBundleIdentifier && standardizedPath(url) == agentPath)
            return;
    }
    OVLogInfo("Agent wasn't found in login items so we'll add it.");
    addAgentToLoginItems();
}

void AgentLoginItems::removeAgentFromLoginItems()
{
    for (const LoginItem& item : m_list.snapshot()) {
        QUrl url;
        if (const int status = m_list.resolve(item, &url); status != 0) {
            OVLogError("Login item %@ could not be resolved.  Error: %d", item.displayName, status);
            continue;
        }
        // Entries that cannot be resolved stay here, unlike in addAgentToLoginItems.
        if (bundleIdentifierAt(url) != TallywickAgentBundleIdentifier)
            continue;
        if (const int status = m_list.remove(item); status != 0)
            OVLogError("Login item %@ could not be removed from the list.  Error: %d", item.displayName, status);
    }
}
