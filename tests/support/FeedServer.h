#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTcpServer>

namespace tw::test {

// An HTTP server on 127.0.0.1 that serves one fixed response, or one per path, and records
// every request line.
class FeedServer {
public:
    // `headers`: more header lines, each ending in "\r\n". An empty status answers nothing.
    FeedServer(QByteArray status, QByteArray body, QByteArray headers = {});
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/feed.xml?channel=stable").arg(server.serverPort()); }
    // Requests for `path` (without the query) get this response instead.
    void answer(const QByteArray& path, QByteArray status, QByteArray body, QByteArray headers = {});
    // Requests for `path` get exactly these bytes, then the connection is closed.
    void answerRaw(const QByteArray& path, QByteArray response);

    QTcpServer server;
    QList<QByteArray> requests;
    // Each request whole: its line and header.
    QList<QByteArray> fullRequests;

private:
    struct Response {
        QByteArray status;
        QByteArray body;
        QByteArray headers;
        bool raw = false;  // `body` is the whole response
    };
    Response m_default;
    QMap<QByteArray, Response> m_byPath;
};

} // namespace tw::test
