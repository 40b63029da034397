/*
 * Fetches one feed over a socket it owns. start() connects, sendRequest() writes a GET once the
 * TCP or TLS link is up, and each readyRead appends to m_buffer and runs parse(). parse() is a
 * state machine over Stage that reads the header, then a fixed-length, close-delimited or chunked
 * body. Body bytes pass through appendBody(), which counts them against m_maximumSize and inflates
 * them when the header named gzip or deflate. A redirect tears the socket down and
 * connectToServer() starts again on the new address, keeping the redirect count. Every end goes
 * through succeed() or fail(), which set m_done, close the socket and queue finished().
 */
#include "platform/frameworks/FeedTransfer.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QTcpSocket>
#include <zlib.h>

namespace {

// What the socket holds for one turn of the event loop: a server that sends without end
// is read in bounded steps.
constexpr qint64 SocketBufferSize = 64 * 1024;
// The longest chunk-size, chunk-end or trailer line kept while its '\n' has not yet arrived; a
// partial line beyond this is called malformed.
constexpr qint64 MaximumChunkLineSize = 1024;

// Looks the status up in a small table of client and server errors: 404 gives "the server answered
// 404 Not Found", while 418, absent from the table, gives "the server answered with status 418".
QString statusInWords(int status)
{
    struct Known {
        int status;
        const char* words;
    };
    static constexpr Known known[] = {
        {400, "Bad Request"},           {401, "Unauthorized"},        {403, "Forbidden"},
        {404, "Not Found"},             {405, "Method Not Allowed"},  {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},                       {408, "Request Timeout"},
        {410, "Gone"},                  {429, "Too Many Requests"},   {500, "Internal Server Error"},
        {501, "Not Implemented"},       {502, "Bad Gateway"},         {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    for (const Known& k : known)
        if (k.status == status)
            return QStringLiteral("the server answered %1 %2").arg(status).arg(QLatin1String(k.words));
    return QStringLiteral("the server answered with status %1").arg(status);
}

// Maps the socket's error to a sentence that names no host or address; all proxy errors share one
// sentence and anything unlisted falls to the last.
QString socketErrorInWords(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("the server refused the connection");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("the host was not found");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("the connection timed out");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("the network failed");
    case QAbstractSocket::SslHandshakeFailedError:
        return QStringLiteral("the secure connection could not be made");
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QStringLiteral("the proxy failed");
    default:
        return QStringLiteral("the connection failed");
    }
}

// Counts whole units of 1024 × 1024 bytes, truncated by integer division: 10485760 gives "10 MB"
// and 1.5 such units give "1 MB".
QString sizeInWords(qint64 bytes)
{
    return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
}

// Only http and https are fetched, in any letter case, since the scheme is lower-cased before
// comparing.
bool isHttp(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool isSecure(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

int portOf(const QUrl& url)
{
    return url.port(isSecure(url) ? 443 : 80);
}

} // namespace

// m_credentialsUrl keeps the address first given, so its user info survives redirects but is only
// sent back to that same server.
FeedTransfer::FeedTransfer(const QUrl& url, qint64 maximumSize, int silenceMs, QObject* parent)
    : QObject(parent), m_url(url), m_credentialsUrl(url), m_maximumSize(maximumSize), m_silenceMs(silenceMs)
{
    // The timer is single shot and restarted on connect and on every read, so it fires only after
    // m_silenceMs with no data at all, not after a total time; with m_silenceMs 30000 the reason
    // reads "no answer within 30 s".
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("no answer within %1 s").arg(QString::number(m_silenceMs / 1000.0))); });
}

// Closing first detaches the socket's signals, so nothing can reach the decoder while it is being
// ended.
FeedTransfer::~FeedTransfer()
{
    closeConnection();
    endDecoder();
}

void FeedTransfer::start()
{
    connectToServer();
}

// m_aborted keeps a finished() already queued by succeed() or fail() from being emitted; m_done
// turns any later fail() into a no-op.
void FeedTransfer::abort()
{
    m_aborted = m_done = true;
    closeConnection();
}

// Resets every per-connection field so a redirect starts clean; m_redirects, m_failure and the
// credentials address carry over.
void FeedTransfer::connectToServer()
{
    m_buffer.clear();
    m_data.clear();
    m_stage = Stage::StatusAndHeader;
    m_headerBytes = m_bodyBytes = 0;
    m_contentLength = -1;
    endDecoder();
    m_decodedToEnd = false;
    if (!isHttp(m_url)) {
        fail(QStringLiteral("it is not an http or https address"));
        return;
    }
    // With TLS the request waits for encrypted(), not connected(), and any certificate error fails
    // the transfer.
    QAbstractSocket* socket = nullptr;
    if (isSecure(m_url)) {
        if (!QSslSocket::supportsSsl()) {
            fail(QStringLiteral("secure connections are not available"));
            return;
        }
        auto* ssl = new QSslSocket(this);
        connect(ssl, &QSslSocket::encrypted, this, &FeedTransfer::sendRequest);
        connect(ssl, &QSslSocket::sslErrors, this, [this] { fail(QStringLiteral("the server's certificate was not accepted")); });
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        connect(socket, &QAbstractSocket::connected, this, &FeedTransfer::sendRequest);
    }
    m_socket = socket;
    // Caps what Qt buffers between readyRead signals, so one read takes at most SocketBufferSize
    // bytes.
    socket->setReadBufferSize(SocketBufferSize);
    connect(socket, &QAbstractSocket::readyRead, this, &FeedTransfer::received);
    connect(socket, &QAbstractSocket::disconnected, this, &FeedTransfer::disconnected);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A server that closes the connection ends a body without a length; disconnected() tells.
        if (error != QAbstractSocket::RemoteHostClosedError)
            fail(socketErrorInWords(error));
    });
    // The silence timer covers host lookup and connecting as well as reading.
    m_silence.start(m_silenceMs);
    if (auto* ssl = qobject_cast<QSslSocket*>(socket))
        ssl->connectToHostEncrypted(m_url.host(), quint16(portOf(m_url)));
    else
        socket->connectToHost(m_url.host(), quint16(portOf(m_url)));
}

void FeedTransfer::sendRequest()
{
    if (!m_socket)
        return;
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    // For an IPv6 literal, indexOf returns -1 when there is no '%' and left(-1) keeps the whole
    // address, so "fe80::1%eth0" and "::1" become "[fe80::1]" and "[::1]".
    QByteArray host = QUrl::toAce(m_url.host());
    // An IPv6 address goes without its zone: that names an interface of this machine only,
    // and decoded, a redirect's "%0d%0a" in it would add lines to the request.
    if (const QString address = m_url.host(); address.contains(QLatin1Char(':')))
        host = '[' + address.left(address.indexOf(QLatin1Char('%'))).toLatin1() + ']';
    if (m_url.port() != -1 && m_url.port() != (isSecure(m_url) ? 443 : 80))
        host += ':' + QByteArray::number(m_url.port());
    // Connection: close makes the server end the socket after this one answer, which a body
    // without a length relies on; the offered encodings are the ones parseHeader can decode.
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host
        + "\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate\r\nConnection: close\r\n";
    if (const QString program = QCoreApplication::applicationName(); !program.isEmpty())
        request += "User-Agent: " + program.toUtf8() + "\r\n";
    // The feed's user info goes to its own server only, never to where it redirects.
    const bool ownServer = m_url.scheme().compare(m_credentialsUrl.scheme(), Qt::CaseInsensitive) == 0
        && m_url.host().compare(m_credentialsUrl.host(), Qt::CaseInsensitive) == 0 && portOf(m_url) == portOf(m_credentialsUrl);
    // Basic credentials are base64 of "user:password", decoded from the address first: user "a"
    // with password "b" gives "YTpi".
    if (ownServer && !m_credentialsUrl.userName().isEmpty())
        request += "Authorization: Basic "
            + (m_credentialsUrl.userName(QUrl::FullyDecoded) + QLatin1Char(':') + m_credentialsUrl.password(QUrl::FullyDecoded))
                  .toUtf8()
                  .toBase64()
            + "\r\n";
    // The extra CRLF ends the header block.
    m_socket->write(request + "\r\n");
}

// Each read restarts the silence timer before parsing.
void FeedTransfer::received()
{
    if (!m_socket)
        return;
    m_silence.start(m_silenceMs);
    m_buffer += m_socket->readAll();
    parse();
}

// A close ends the transfer: a body without a length is complete, nothing received at all is no
// answer, and anything else was cut short.
void FeedTransfer::disconnected()
{
    if (!m_socket || m_done)
        return;
    m_buffer += m_socket->readAll();
    // false means parse() already ended the transfer or started a redirect, which must not be
    // judged as this connection's close.
    if (!parse())
        return;
    if (m_stage == Stage::Body && m_contentLength < 0)
        succeed();
    else if (m_stage == Stage::StatusAndHeader && m_headerBytes == 0 && m_buffer.isEmpty())
        fail(QStringLiteral("the server closed the connection without an answer"));
    else
        fail(QStringLiteral("the server closed the connection before the feed was complete"));
}

// Loops while each step makes progress; it returns true when it needs more bytes, and false after
// a success, a failure or a redirect, so callers stop touching the old connection.
bool FeedTransfer::parse()
{
    while (!m_done) {
        switch (m_stage) {
        case Stage::StatusAndHeader: {
            // The header ends at the earlier of a CRLF CRLF or a bare LF LF, so a server that
            // sends only "\n" is read too; the blank line is consumed with the header.
            qsizetype end = m_buffer.indexOf("\r\n\r\n");
            qsizetype endLength = 4;
            if (const qsizetype bare = m_buffer.indexOf("\n\n"); bare >= 0 && (end < 0 || bare < end)) {
                end = bare;
                endLength = 2;
            }
            if (end < 0) {
                // m_headerBytes includes earlier interim headers, so all headers of one connection
                // share MaximumHeaderSize; a header still incomplete past that size fails without
                // waiting for more.
                if (m_headerBytes + m_buffer.size() > MaximumHeaderSize)
                    fail(QStringLiteral("the server's header is larger than %1 KB").arg(MaximumHeaderSize / 1024));
                return !m_done;
            }
            const QByteArray header = m_buffer.left(end);
            m_buffer.remove(0, end + endLength);
            m_headerBytes += end + endLength;
            if (m_headerBytes > MaximumHeaderSize) {
                fail(QStringLiteral("the server's header is larger than %1 KB").arg(MaximumHeaderSize / 1024));
                return false;
            }
            // After an interim 1xx header parseHeader leaves the stage at StatusAndHeader, so the
            // loop reads the next header from the same buffer.
            if (!parseHeader(header))
                return false;
            break;
        }
        case Stage::Body:
            if (m_buffer.isEmpty())
                return true;
            if (m_contentLength >= 0) {
                // Takes at most the bytes still owed: with Content-Length 100 and 60 already
                // received, at most 40 are taken, and any surplus is dropped when succeed() closes
                // the connection.
                const QByteArray part = m_buffer.left(m_contentLength - m_bodyBytes);
                m_buffer.remove(0, part.size());
                if (!appendBody(part))
                    return false;
                if (m_bodyBytes == m_contentLength) {
                    succeed();
                    return false;
                }
            } else {
                // Without a length, everything buffered is body until the server closes.
                const QByteArray part = std::exchange(m_buffer, QByteArray());
                if (!appendBody(part))
                    return false;
            }
            break;
        case Stage::ChunkSize:
        case Stage::ChunkEnd:
        case Stage::Trailer: {
            // Lines end at '\n' and are trimmed, so both CRLF and bare LF endings work.
            const qsizetype end = m_buffer.indexOf('\n');
            if (end < 0) {
                if (m_buffer.size() > MaximumChunkLineSize)
                    fail(QStringLiteral("the server's answer is malformed"));
                return !m_done;
            }
            const QByteArray line = m_buffer.left(end).trimmed();
            m_buffer.remove(0, end + 1);
            if (m_stage == Stage::ChunkSize) {
                bool ok = false;
                const qsizetype extension = line.indexOf(';');
                // The size is hexadecimal and comes before any ';' extension: "1a;name=x" gives
                // 26, and a size of 0 leads to the trailer.
                m_chunkLeft = (extension < 0 ? line : line.left(extension)).trimmed().toLongLong(&ok, 16);
                if (!ok || m_chunkLeft < 0) {
                    fail(QStringLiteral("the server's answer is malformed"));
                    return false;
                }
                m_stage = m_chunkLeft == 0 ? Stage::Trailer : Stage::ChunkData;
            } else if (m_stage == Stage::ChunkEnd) {
                // The CRLF after a chunk's data must be an empty line.
                if (!line.isEmpty()) {
                    fail(QStringLiteral("the server's answer is malformed"));
                    return false;
                }
                m_stage = Stage::ChunkSize;
            } else if (line.isEmpty()) {
                succeed();
                return false;
            } else if ((m_headerBytes += line.size()) > MaximumHeaderSize) {
                fail(QStringLiteral("the server's header is larger than %1 KB").arg(MaximumHeaderSize / 1024));
                return false;
            }
            break;
        }
        case Stage::ChunkData: {
            if (m_buffer.isEmpty())
                return true;
            // A buffer may end mid-chunk: this takes what is there, up to m_chunkLeft, and stays
            // in ChunkData until that reaches zero.
            const QByteArray part = m_buffer.left(m_chunkLeft);
            m_buffer.remove(0, part.size());
            m_chunkLeft -= part.size();
            if (!appendBody(part))
                return false;
            if (m_chunkLeft == 0)
                m_stage = Stage::ChunkEnd;
            break;
        }
        }
    }
    // Reached only when a step set m_done.
    return false;
}

// The status line must start with "HTTP/1." and carry a code of 100 to 999: "HTTP/1.1 200 OK"
// splits into three words and yields 200. Lines are split on '\n' and trimmed, which drops a
// trailing '\r'.
bool FeedTransfer::parseHeader(const QByteArray& header)
{
    const QList<QByteArray> lines = header.split('\n');
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    bool ok = false;
    const int code = status.size() >= 2 ? status.at(1).toInt(&ok) : 0;
    if (!status.first().startsWith("HTTP/1.") || !ok || code < 100 || code > 999) {
        fail(QStringLiteral("the server's answer is not HTTP"));
        return false;
    }
    QByteArray location, encoding, transferEncoding;
    // length stays -1 when no Content-Length is sent; a negative or non-numeric one fails below.
    qint64 length = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        // Lines with no name before a colon are ignored; names are compared lower-cased, and for a
        // repeated header the last value wins.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "location")
            location = value;
        else if (name == "content-encoding")
            encoding = value.toLower();
        else if (name == "transfer-encoding")
            transferEncoding = value.toLower();
        else if (name == "content-length" && ((length = value.toLongLong(&ok)) < 0 || !ok)) {
            fail(QStringLiteral("the server's answer is malformed"));
            return false;
        }
    }
    if (code < 200)  // an interim answer: the real one follows
        return true;
    // A redirect replaces this connection, and followRedirect returns false either way, so parsing
    // of the old buffer stops.
    if (code == 301 || code == 302 || code == 303 || code == 307 || code == 308)
        return followRedirect(location);
    if (code > 299) {
        fail(statusInWords(code));
        return false;
    }
    // No encoding and "identity" both keep the body as sent; "x-gzip" is accepted as gzip.
    if (!encoding.isEmpty() && encoding != "identity") {
        if (encoding != "gzip" && encoding != "deflate" && encoding != "x-gzip") {
            // Named in our words: the server's name for it may hold a line break or an escape.
            fail(QStringLiteral("the feed could not be decompressed: the server sent it in an encoding this program does not read"));
            return false;
        }
        m_decoder = std::make_unique<z_stream_s>();
        *m_decoder = {};
        // 32: a gzip or a zlib header, whichever it has.
        if (inflateInit2(m_decoder.get(), 15 + 32) != Z_OK) {
            m_decoder.reset();
            fail(QStringLiteral("the feed could not be decompressed: out of memory"));
            return false;
        }
    }
    // Chunked transfer takes precedence over Content-Length, and the size check is then left to
    // appendBody().
    const bool chunked = transferEncoding.contains("chunked");
    // A declared length above the limit fails before any body arrives.
    if (!chunked && length > m_maximumSize) {
        fail(QStringLiteral("the feed is larger than %1").arg(sizeInWords(m_maximumSize)));
        return false;
    }
    m_contentLength = chunked ? -1 : length;
    m_stage = chunked ? Stage::ChunkSize : Stage::Body;
    // An empty body is complete at once.
    if (m_contentLength == 0) {
        succeed();
        return false;
    }
    return true;
}

// m_bodyBytes counts bytes as sent and m_data holds them as decoded, so both the wire size and the
// expanded size are held to m_maximumSize.
bool FeedTransfer::appendBody(const QByteArray& bytes)
{
    m_bodyBytes += bytes.size();
    if (m_bodyBytes > m_maximumSize) {
        fail(QStringLiteral("the feed is larger than %1").arg(sizeInWords(m_maximumSize)));
        return false;
    }
    if (!m_decoder) {
        m_data += bytes;
        return true;
    }
    m_decoder->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    m_decoder->avail_in = uInt(bytes.size());
    // Output goes through a 16 KB stack buffer, appended to m_data after each inflate call.
    char out[16384];
    while (m_decoder->avail_in > 0) {
        m_decoder->next_out = reinterpret_cast<Bytef*>(out);
        m_decoder->avail_out = sizeof out;
        const int result = inflate(m_decoder.get(), Z_NO_FLUSH);
        // Z_BUF_ERROR only means no progress this time and is not a failure.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            fail(QStringLiteral("the feed could not be decompressed: the compressed data is damaged"));
            return false;
        }
        m_data.append(out, qsizetype(sizeof out - m_decoder->avail_out));
        if (m_data.size() > m_maximumSize) {
            fail(QStringLiteral("the feed could not be decompressed: it expands to more than %1").arg(sizeInWords(m_maximumSize)));
            return false;
        }
        // Bytes after the end of the compressed stream are ignored; reaching that end is what
        // succeed() checks.
        if (result == Z_STREAM_END) {
            m_decodedToEnd = true;
            break;
        }
        // No progress while output room is left means inflate needs more input, so it waits for
        // the next part.
        if (result == Z_BUF_ERROR && m_decoder->avail_out != 0)
            break;
    }
    return true;
}

// An empty Location would resolve to the current address itself, so it is refused before the
// target is looked at.
bool FeedTransfer::followRedirect(const QByteArray& location)
{
    const QUrl target = m_url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
    if (location.isEmpty() || !target.isValid() || !isHttp(target)) {
        fail(QStringLiteral("the server redirected it to an address that cannot be read"));
        return false;
    }
    // A redirect from https to http is refused; one from http to https is allowed.
    if (isSecure(m_url) && !isSecure(target)) {
        fail(QStringLiteral("the server redirected it from a secure address to one that is not"));
        return false;
    }
    // The count spans the whole transfer: ten redirects are followed and the eleventh fails.
    if (++m_redirects > MaximumRedirects) {
        fail(QStringLiteral("it was redirected more than %1 times").arg(MaximumRedirects));
        return false;
    }
    // closeConnection clears the buffer, so nothing of the old answer reaches the new connection.
    closeConnection();
    m_url = target;
    connectToServer();
    return false;
}

// A compressed body must have reached its stream end, so a gzip body cut at a length or close
// boundary fails instead of succeeding.
void FeedTransfer::succeed()
{
    if (m_decoder && !m_decodedToEnd) {
        fail(QStringLiteral("the feed could not be decompressed: the compressed data ends early"));
        return;
    }
    m_done = true;
    closeConnection();
    endDecoder();
    emitFinishedLater();
}

// The first reason wins, and later calls, such as a socket error after a timeout, are ignored.
// Partial data is dropped, so data() is empty after a failure.
void FeedTransfer::fail(const QString& reason)
{
    if (m_done)
        return;
    m_done = true;
    m_failure = reason;
    m_data.clear();
    closeConnection();
    endDecoder();
    emitFinishedLater();
}

// Queued so finished() never fires inside parse() or a socket slot, and checked on delivery so
// that an abort() in between suppresses it.
void FeedTransfer::emitFinishedLater()
{
    QMetaObject::invokeMethod(this, [this] {
        if (!m_aborted)
            emit finished();
    }, Qt::QueuedConnection);
}

// m_socket is cleared and the socket's signals are disconnected before abort(), so its
// disconnected or error signals cannot re-enter; deleteLater is used because this may run inside
// one of that socket's own slots.
void FeedTransfer::closeConnection()
{
    m_silence.stop();
    if (QAbstractSocket* socket = m_socket) {
        m_socket = nullptr;
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
    m_buffer.clear();
}

// inflateEnd runs only for a decoder that was initialised, since parseHeader resets the decoder
// itself when inflateInit2 fails.
void FeedTransfer::endDecoder()
{
    if (m_decoder)
        inflateEnd(m_decoder.get());
    m_decoder.reset();
}
