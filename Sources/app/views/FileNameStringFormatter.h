#pragma once

#include <QPointer>
#include <QValidator>

class QLineEdit;

// Keeps colons out of the names the user enters: a typed or pasted ":" shows as "-" at once,
// and a control character (a pasted line break) as the blank the field shows it as. Only the
// text that changed is touched, so a name the field started with keeps its colons, also when
// an undo brings them back. The replacements keep the length, so the insertion point stays
// where the user typed.
class FileNameStringFormatter : public QValidator {
    Q_OBJECT
public:
    // Install it after the field's starting text is set: that text counts as unedited.
    explicit FileNameStringFormatter(QLineEdit* field);

    State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;

    // The name as a name field shows it, and so as it is written: control characters become
    // blanks.
    static QString blankingControlCharacters(const QString& name);

private:
    void replaceEnteredCharacters(QString& input, int position) const;

    const QPointer<QLineEdit> m_field;
    // The text as last validated: what differs from it is what was entered.
    mutable QString m_text;
};
