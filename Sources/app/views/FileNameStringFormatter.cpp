#include "app/views/FileNameStringFormatter.h"

#include <QLineEdit>
#include <algorithm>

namespace {

QChar enteredCharacter(QChar c)
{
    if (c == QLatin1Char(':'))
        return QLatin1Char('-');
    return c.category() == QChar::Other_Control ? QLatin1Char(' ') : c;
}

} // namespace

FileNameStringFormatter::FileNameStringFormatter(QLineEdit* field) : QValidator(field), m_text(field ? field->text() : QString())
{
    m_ownTexts.insert(m_text);
}

QValidator::State FileNameStringFormatter::validate(QString& input, int& position) const
{
    // A text the field held before, as an undo brings it back, is taken as it was.
    if (!m_ownTexts.contains(input))
        replaceEnteredCharacters(input, position);
    m_text = input;
    // Colons that stay are the starting name's own.
    if (input.contains(QLatin1Char(':')))
        m_ownTexts.insert(input);
    return Acceptable;
}

void FileNameStringFormatter::replaceEnteredCharacters(QString& input, int position) const
{
    // The entered part is what lies between the text kept at either end. It ends at the
    // insertion point, which tells which of two equal characters was typed.
    const qsizetype tailLimit = std::min(input.size() - std::clamp<qsizetype>(position, 0, input.size()), m_text.size());
    qsizetype tail = 0;
    while (tail < tailLimit && input.at(input.size() - 1 - tail) == m_text.at(m_text.size() - 1 - tail))
        ++tail;
    const qsizetype headLimit = std::min(input.size(), m_text.size()) - tail;
    qsizetype head = 0;
    while (head < headLimit && input.at(head) == m_text.at(head))
        ++head;
    for (qsizetype i = head; i < input.size() - tail; ++i)
        input[i] = enteredCharacter(input.at(i));
}

void FileNameStringFormatter::fixup(QString& input) const
{
    for (QChar& c : input)
        c = enteredCharacter(c);
}

QString FileNameStringFormatter::blankingControlCharacters(const QString& name)
{
    QString shown = name;
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return shown;
}
