#pragma once

#include <QValidator>

// Keeps colons out of file names: the name field shows a typed or pasted ":" as "-" at once.
// The replacement keeps the length, so the insertion point stays where the user typed.
class FileNameStringFormatter : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
};
