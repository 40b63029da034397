#include "app/log/LogTextFormatter.h"

#include "platform/apps/Bundle.h"
#include "platform/base/PlaceholderFormat.h"

#include <utility>

namespace {

// The caret notation of terminal tools: plain ASCII, so every font shows it.
constexpr QStringView NulInCaretNotation = u"^@";

bool endsBlock(char16_t c)
{
    // What the text document starts a new block at, besides the CR handled on its own.
    return c == u'\n' || c == QChar::ParagraphSeparator;
}

}  // namespace

QString LogTextFormatter::format(const QString& text)
{
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    // Stays empty while the text needs no change, so an ordinary log is passed on uncopied.
    QString out;
    qsizetype copied = 0;
    const auto copyUpTo = [&](qsizetype end) {
        if (out.isNull())
            out.reserve(size + size / MaxPieceLength + 64);
        out.append(QStringView(data + copied, end - copied));
        copied = end;
    };
    const auto append = [&](QStringView piece) {
        if (m_lineLength > 0 && m_lineLength + piece.size() > MaxPieceLength) {
            out.append(u'\n');
            m_lineLength = 0;
        }
        out.append(piece);
        m_lineLength += piece.size();
    };
    QString countedFormat;
    qsizetype i = 0;
    if (size > 0 && std::exchange(m_afterCarriageReturn, false) && data[0] == u'\n') {
        copyUpTo(0);
        copied = i = 1;
    }

    while (i < size) {
        const char16_t c = data[i].unicode();
        if (c == u'\r') {
            copyUpTo(i);
            out.append(u'\n');
            const bool pair = i + 1 < size && data[i + 1] == u'\n';
            m_afterCarriageReturn = !pair && i + 1 == size;
            i += pair ? 2 : 1;
            copied = i;
            m_lineLength = 0;
        } else if (endsBlock(c)) {
            m_lineLength = 0;
            ++i;
        } else if (c == 0) {
            qsizetype end = i + 1;
            while (end < size && data[end].unicode() == 0)
                ++end;
            copyUpTo(i);
            const qsizetype run = end - i;
            if (run >= CountedNulRun) {
                if (countedFormat.isNull())
                    countedFormat = OVLocalizedString(QStringLiteral("[%@ NUL bytes]"));
                append(ovFormat(countedFormat, qlonglong(run)));
            } else {
                for (qsizetype k = 0; k < run; ++k)
                    append(NulInCaretNotation);
            }
            copied = i = end;
        } else {
            // A surrogate pair is one character and is never cut in two.
            const qsizetype width = QChar::isHighSurrogate(c) && i + 1 < size && data[i + 1].isLowSurrogate() ? 2 : 1;
            if (m_lineLength + width > MaxPieceLength) {
                copyUpTo(i);
                out.append(u'\n');
                m_lineLength = 0;
            }
            m_lineLength += width;
            i += width;
        }
    }
    if (out.isNull())
        return text;
    copyUpTo(size);
    return out;
}
