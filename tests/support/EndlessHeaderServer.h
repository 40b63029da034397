#pragma once

#include <QString>
#include <QTcpServer>

namespace tw::test {

// An HTTP server on 127.0.0.1 that answers with a header that never ends: "HTTP/1.1 200 OK",
// then one header line of "A"s, sent as fast as the client takes them, until the client
// closes the connection.
class EndlessHeaderServer {
public:
    EndlessHeaderServer();

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(m_server.serverPort()); }
    int connections() const { return m_connections; }
    // Connections the client closed.
    int closedConnections() const { return m_closed; }
    qint64 bytesSent() const { return m_sent; }

private:
    QTcpServer m_server;
    int m_connections = 0;
    int m_closed = 0;
    qint64 m_sent = 0;
};

} // namespace tw::test
