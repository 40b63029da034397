#include "support/FeedServer.h"

#include <QTcpSocket>

namespace tw::test {

FeedServer::FeedServer(QByteArray status, QByteArray body, QByteArray headers)
    : m_default{std::move(status), std::move(body), std::move(headers)}
{
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray request = socket->readAll();
                const QByteArray line = request.left(request.indexOf("\r\n"));
                requests << line;
                QByteArray path = line.mid(line.indexOf(' ') + 1);
                path = path.left(path.indexOf(' '));
                path = path.left(path.indexOf('?'));
                const Response& response = m_byPath.contains(path) ? m_byPath[path] : m_default;
                if (response.status.isEmpty())
                    return;
                socket->write("HTTP/1.1 " + response.status + "\r\nContent-Type: application/rss+xml\r\n" + response.headers
                              + "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n"
                              + response.body);
                socket->disconnectFromHost();
            });
        }
    });
}

void FeedServer::answer(const QByteArray& path, QByteArray status, QByteArray body, QByteArray headers)
{
    m_byPath.insert(path, Response{std::move(status), std::move(body), std::move(headers)});
}

} // namespace tw::test
