#pragma once

#include <QTcpServer>
#include <QString>

namespace tw::test {

// An HTTP server on 127.0.0.1 that answers every request with a large body it sends one byte
// at a time, a byte every `intervalMs`: a transfer that is never idle for long and never ends
// in the time of a test. It stops sending after a minute, and when it goes.
class TricklingServer {
public:
    explicit TricklingServer(int intervalMs = 300);

    QString url(const QString& path = QStringLiteral("/feed.xml")) const;
    int connections() const { return m_connections; }
    // Connections the client closed.
    int closedConnections() const { return m_closed; }

private:
    QTcpServer m_server;
    int m_intervalMs;
    int m_connections = 0;
    int m_closed = 0;
};

} // namespace tw::test
