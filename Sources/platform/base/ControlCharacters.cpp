/*
 * Replaces control characters and line or paragraph separators with blanks. It works either one
 * UTF-16 unit at a time, so the length never changes (ovBlankedCharacter,
 * ovBlankingControlCharacters), or one code point at a time against the wider printable test
 * (ovPrintableText).
 */
#include "platform/base/ControlCharacters.h"

#include <QList>

QChar ovBlankedCharacter(QChar c)
{
    const QChar::Category category = c.category();
    // A surrogate half has a category of its own, so a surrogate pair passes through unchanged.
    const bool blanked = category == QChar::Other_Control || category == QChar::Separator_Line
                         || category == QChar::Separator_Paragraph;
    return blanked ? QLatin1Char(' ') : c;
}

QString ovBlankingControlCharacters(const QString& text)
{
    QString blanked = text;
    for (QChar& c : blanked)
        c = ovBlankedCharacter(c);
    return blanked;
}

namespace {

bool isPrintable(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    // Line and paragraph separators are excluded here in addition to the QChar::isPrint test.
    return QChar::isPrint(c) && category != QChar::Separator_Line && category != QChar::Separator_Paragraph;
}

} // namespace

QString ovPrintableText(const QString& text)
{
    // By code point: a character beyond the first plane is printable or not as a whole.
    QString printable;
    printable.reserve(text.size());
    // A non-printable code point beyond the first plane takes two units but becomes one blank, so
    // the result can be shorter than the input.
    for (const char32_t c : text.toUcs4()) {
        if (isPrintable(c))
            printable.append(QStringView(QChar::fromUcs4(c)));
        else
            printable.append(QLatin1Char(' '));
    }
    return printable;
}
