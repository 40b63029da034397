/*
 * Serves canned HTTP responses on the loopback address, treating each chunk of data read from a
 * connection as a whole request. Its first line and full text are recorded. The path before any
 * query picks a response registered with answer or answerRaw, or else the default. The connection
 * is closed after the write.
 */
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
                fullRequests << request;
                // For example, "GET /feed.xml?channel=stable HTTP/1.1" gives the target
                // /feed.xml?channel=stable and the path /feed.xml.
                const QByteArray target = line.split(' ').value(1);
                const QByteArray path = target.left(target.contains('?') ? target.indexOf('?') : target.size());
                const Response& response = m_byPath.contains(path) ? m_byPath[path] : m_default;
                if (response.raw)
                    socket->write(response.body);
                else if (response.status.isEmpty())
                    return;
                else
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

void FeedServer::answerRaw(const QByteArray& path, QByteArray response)
{
    m_byPath.insert(path, Response{{}, std::move(response), {}, true});
}

} // namespace tw::test
