#include "platform/base/ControlCharacters.h"

QChar ovBlankedCharacter(QChar c)
{
    return c.category() == QChar::Other_Control ? QLatin1Char(' ') : c;
}

QString ovBlankingControlCharacters(const QString& text)
{
    QString blanked = text;
    for (QChar& c : blanked)
        c = ovBlankedCharacter(c);
    return blanked;
}
