#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <memory>

class QAbstractSocket;
struct z_stream_s;

// One HTTP(S) GET of an update feed, read on the calling thread's event loop: redirects
// followed (never from https to http), gzip and deflate decoded, the answer limited in size
// and in silence. Its socket is its own, so the moment the transfer ends, for whatever
// reason, the connection is closed and nothing more is read: the network access manager's
// reader thread could not be stopped while a server kept sending a header that never ends.
class FeedTransfer : public QObject {
    Q_OBJECT
public:
    // `silenceMs`: how long the server may send nothing; `maximumSize`: of the feed, as sent
    // and as decoded.
    FeedTransfer(const QUrl& url, qint64 maximumSize, int silenceMs, QObject* parent = nullptr);
    ~FeedTransfer() override;

    void start();
    // Ends the transfer and closes its connection without emitting finished().
    void abort();

    bool succeeded() const { return m_failure.isEmpty() && m_done; }
    const QByteArray& data() const { return m_data; }
    // Why it failed, in words that name no address.
    const QString& failure() const { return m_failure; }
    // The address read when it ended: the feed's, or where it was redirected.
    const QUrl& currentUrl() const { return m_url; }
    bool wasRedirected() const { return m_redirects > 0; }

    // The header a server sends may not be larger.
    static constexpr qint64 MaximumHeaderSize = 64 * 1024;
    static constexpr int MaximumRedirects = 10;

signals:
    // Once, from the event loop; not after abort().
    void finished();

private:
    enum class Stage { StatusAndHeader, Body, ChunkSize, ChunkData, ChunkEnd, Trailer };

    void connectToServer();
    void sendRequest();
    void received();
    void disconnected();
    // Consumes as much of m_buffer as it can; false once the transfer ended.
    bool parse();
    bool parseHeader(const QByteArray& header);
    bool appendBody(const QByteArray& bytes);
    bool followRedirect(const QByteArray& location);
    void succeed();
    void fail(const QString& reason);
    // Closes the connection; nothing is read after it.
    void closeConnection();
    void endDecoder();
    void emitFinishedLater();

    QUrl m_url;
    const QUrl m_credentialsUrl;  // the feed's own address, the only one sent its user info
    const qint64 m_maximumSize;
    const int m_silenceMs;
    QPointer<QAbstractSocket> m_socket;
    QTimer m_silence;
    QByteArray m_buffer;
    QByteArray m_data;
    QString m_failure;
    Stage m_stage = Stage::StatusAndHeader;
    qint64 m_headerBytes = 0;
    qint64 m_bodyBytes = 0;
    qint64 m_contentLength = -1;  // -1: until the server closes
    qint64 m_chunkLeft = 0;
    std::unique_ptr<z_stream_s> m_decoder;
    int m_redirects = 0;
    bool m_decodedToEnd = false;
    bool m_done = false;
    bool m_aborted = false;
};
