#pragma once

#include "platform/apps/LoginItems.h"

#include <QString>
#include <QUrl>

// The agent's place in the user's login items: added once (old entries of the agent and of
// older copies of the main application cleared out first), made sure of at launch, and
// removed. Every failure is logged and the operation goes on.
class AgentLoginItems {
public:
    // `agentURL`: this copy's agent bundle; `ownVersion`: the main application's CFBundleVersion.
    AgentLoginItems(LoginItems list, QUrl agentURL, QString ownVersion);

    void addAgentToLoginItems();
    void ensureAgentIsInLoginItems();
    // Removes every entry of the agent (one stale entry would still start it at login).
    void removeAgentFromLoginItems();

    const LoginItems& list() const { return m_list; }

private:
    QString bundleIdentifierAt(const QUrl& url, QString* version = nullptr) const;

    LoginItems m_list;
    QUrl m_agentURL;
    QString m_ownVersion;
};
