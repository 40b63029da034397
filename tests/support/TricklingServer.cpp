/*
 * Serves one never-ending HTTP response per connection: on a connection's first data a header
 * promising a million-byte body goes out with a single "<", then a timer parented to the socket
 * writes one space per interval until about a minute's worth is sent; counters record connections
 * accepted and those the client closed.
 */
#include "support/TricklingServer.h"

#include <QTcpSocket>
#include <QTimer>

namespace tw::test {

TricklingServer::TricklingServer(int intervalMs) : m_intervalMs(intervalMs)
{
    m_server.listen(QHostAddress::LocalHost);
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { ++m_closed; });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                socket->readAll();
                // A request may arrive over several reads; only the first one answers.
                if (socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: 1000000\r\n\r\n<");
                auto* timer = new QTimer(socket);
                // With the default 300 ms this is 60000 / 300 = 200 spaces, so the timer stops on
                // its 201st tick, about 60 s in.
                const int bytes = 60000 / m_intervalMs;
                QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, bytes, sent = 0]() mutable {
                    if (++sent > bytes) {
                        timer->stop();
                        return;
                    }
                    socket->write(" ");
                });
                timer->start(m_intervalMs);
            });
        }
    });
}

QString TricklingServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

} // namespace tw::test
