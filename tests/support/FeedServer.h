#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpServer>

namespace tw::test {

// An HTTP server on 127.0.0.1 that serves one fixed response and records every request line.
class FeedServer {
public:
    FeedServer(QByteArray status, QByteArray body);
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/feed.xml?channel=stable").arg(server.serverPort()); }

    QTcpServer server;
    QList<QByteArray> requests;

private:
    QByteArray m_status;
    QByteArray m_body;
};

} // namespace tw::test
