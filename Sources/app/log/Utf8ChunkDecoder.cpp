#include "app/log/Utf8ChunkDecoder.h"

#include <QStringDecoder>

int Utf8ChunkDecoder::incompleteTailLength(const QByteArray& bytes)
{
    // Walk back over at most three continuation bytes to the lead byte of the last sequence.
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 4 && back <= size; ++back) {
        const auto c = uchar(bytes[size - back]);
        if ((c & 0xC0) == 0x80)
            continue;  // a continuation byte: keep looking for the lead
        int length = 1;
        if ((c & 0xE0) == 0xC0)
            length = 2;
        else if ((c & 0xF0) == 0xE0)
            length = 3;
        else if ((c & 0xF8) == 0xF0)
            length = 4;
        // A lead whose sequence needs more bytes than follow it is cut short.
        return length > back ? int(back) : 0;
    }
    return 0;
}

QString Utf8ChunkDecoder::decode(const QByteArray& chunk, bool* valid)
{
    // The whole file arrives as one chunk at opening: no copies of it on the way.
    const QByteArray bytes = m_carry.isEmpty() ? chunk : m_carry + chunk;
    const int tail = incompleteTailLength(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes).first(bytes.size() - tail));
    if (valid)
        *valid = !decoder.hasError();
    m_carry = bytes.right(tail);
    return text;
}
