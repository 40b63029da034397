#include "support/FeedServer.h"

#include <QTcpSocket>

namespace tw::test {

FeedServer::FeedServer(QByteArray status, QByteArray body)
    : m_status(std::move(status)), m_body(std::move(body))
{
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray request = socket->readAll();
                requests << request.left(request.indexOf("\r\n"));
                socket->write("HTTP/1.1 " + m_status + "\r\nContent-Type: application/rss+xml\r\nContent-Length: "
                              + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                socket->disconnectFromHost();
            });
        }
    });
}

} // namespace tw::test
