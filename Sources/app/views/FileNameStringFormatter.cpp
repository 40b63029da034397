#include "app/views/FileNameStringFormatter.h"

#include "platform/base/ControlCharacters.h"

#include <QLineEdit>
#include <algorithm>

namespace {

QChar enteredCharacter(QChar c)
{
    return c == QLatin1Char(':') ? QLatin1Char('-') : ovBlankedCharacter(c);
}

} // namespace

FileNameStringFormatter::FileNameStringFormatter(QLineEdit* field)
    : QValidator(field), m_field(field), m_text(field ? field->text() : QString())
{
}

QValidator::State FileNameStringFormatter::validate(QString& input, int& position) const
{
    // A step back in the field's undo history (a redo is then possible) brings back a text the
    // field held, and so one already formatted: its colons are the starting name's own.
    if (!m_field || !m_field->isRedoAvailable())
        replaceEnteredCharacters(input, position);
    m_text = input;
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
    return ovBlankingControlCharacters(name);
}
