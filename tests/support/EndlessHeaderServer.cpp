/*
 * Gives each accepted connection three handlers that share the socket. The first read writes the
 * status line and the start of a header line. Each write completion tops the send buffer up with
 * another 64 KiB of 'A's. A change to the unconnected state counts the close once and frees the
 * socket. The connection, close and byte counters are what tests read through the accessors.
 */
#include "support/EndlessHeaderServer.h"

#include <QTcpSocket>

namespace tw::test {

EndlessHeaderServer::EndlessHeaderServer()
{
    m_server.listen(QHostAddress::LocalHost);
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            const auto more = [this, socket] {
                // One static chunk, shared by every socket.
                static const QByteArray chunk(64 * 1024, 'A');
                // Only what the client took is topped up: the sender never queues without bound.
                if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < chunk.size())
                    m_sent += socket->write(chunk);
            };
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, more] {
                socket->readAll();
                // The property marks a socket that already got its status line, so later reads
                // only drain input and do not restart the answer.
                if (socket->property("answering").toBool())
                    return;
                socket->setProperty("answering", true);
                socket->write("HTTP/1.1 200 OK\r\nX-A: ");
                more();
            });
            // Each bytesWritten calls more, which keeps the stream going as fast as the client
            // reads.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
            QObject::connect(socket, &QTcpSocket::stateChanged, socket, [this, socket](QAbstractSocket::SocketState state) {
                // The closed property stops a second unconnected state change from counting the
                // same socket twice.
                if (state != QAbstractSocket::UnconnectedState || socket->property("closed").toBool())
                    return;
                socket->setProperty("closed", true);
                ++m_closed;
                // deleteLater rather than delete, since this runs inside the socket's own signal.
                socket->deleteLater();
            });
        }
    });
}

} // namespace tw::test
