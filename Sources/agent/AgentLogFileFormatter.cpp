/*
 * Formats one record of the agent's log file as the date, a context tag, a level tag and the
 * message, and keeps every message a single record. recordText drops trailing line breaks, turns
 * each inner break into a line feed plus an indent and writes other control characters as hex
 * escapes. A message that needs no change is returned as is. The one date formatter is used under
 * a mutex, so concurrent calls never share it at once.
 */
#include "agent/AgentLogFileFormatter.h"

#include "platform/base/PlaceholderFormat.h"

#include <algorithm>

namespace {

bool isLineBreak(char16_t c)
{
    // 0x85 also lies in isEscaped's C1 range; recordText tests isLineBreak first, so NEL becomes a
    // continuation line rather than an escape.
    return c == u'\n' || c == u'\r' || c == 0x85 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// C0, DEL and C1; the tab stays, as it moves nothing onto a line of its own.
bool isEscaped(char16_t c)
{
    return (c < 0x20 && c != u'\t') || (c >= 0x7f && c <= 0x9f);
}

} // namespace

AgentLogFileFormatter::AgentLogFileFormatter()
    : m_dateFormatter(std::make_unique<DateFormatter>())
{
    m_dateFormatter->setLocaleIdentifier(QStringLiteral("en_US"));
    m_dateFormatter->setDateFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss:SSS"));
}

QString AgentLogFileFormatter::contextTag(qint64 context)
{
    return context != 0 ? QStringLiteral("[  App]") : QStringLiteral("[Agent]");
}

QString AgentLogFileFormatter::levelTag(quint32 flag)
{
    switch (flag) {
    case LogFlagError: return QStringLiteral("[Error]");
    case LogFlagWarning: return QStringLiteral("[Warning]");
    case LogFlagInfo: return QStringLiteral("[Info]");
    case LogFlagDebug: return QStringLiteral("[Debug]");
    case LogFlagVerbose: return QStringLiteral("[Verbose]");
    default: return QString(QLatin1String(""));
    }
}

QString AgentLogFileFormatter::recordText(const QString& message)
{
    qsizetype end = message.size();
    // Trailing breaks are cut first, e.g. "done\r\n" keeps only "done".
    while (end > 0 && isLineBreak(message[end - 1].unicode()))
        --end;
    const QChar* data = message.constData();
    const auto needsChange = [](QChar c) { return isEscaped(c.unicode()) || isLineBreak(c.unicode()); };
    // Fast path: when nothing was trimmed and no character needs a change, the original string is
    // returned.
    if (end == message.size() && std::none_of(data, data + end, needsChange))
        return message;

    QString text;
    text.reserve(end + 16);
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = data[i].unicode();
        if (isLineBreak(c)) {
            // A CR directly followed by LF counts as one break, so it yields a single continuation
            // line, not an empty one.
            if (c == u'\r' && i + 1 < end && data[i + 1] == u'\n')
                ++i;
            text.append(u'\n');
            text.append(ContinuationIndent);
        } else if (isEscaped(c)) {
            static constexpr char Digits[] = "0123456789abcdef";
            text.append(QLatin1String("\\x"));
            // Two hex digits suffice because every escaped character is below 0xa0, e.g. ESC
            // (0x1b) gives digits 1 and b, written as "\x1b".
            text.append(QLatin1Char(Digits[c >> 4]));
            text.append(QLatin1Char(Digits[c & 0xf]));
        } else {
            text.append(data[i]);
        }
    }
    return text;
}

QString AgentLogFileFormatter::formatLogMessage(const LogMessage& message)
{
    QString date;
    {
        // The lock covers only the date formatting; the rest of the record is built outside it.
        std::lock_guard lock(m_mutex);
        date = m_dateFormatter->stringFromDate(message.timestamp);
    }
    return ovFormat("%@ %@%@ %@", date, contextTag(message.context), levelTag(message.flag), recordText(message.message));
}
