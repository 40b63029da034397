#include "app/views/FileNameStringFormatter.h"

QValidator::State FileNameStringFormatter::validate(QString& input, int&) const
{
    fixup(input);
    return Acceptable;
}

void FileNameStringFormatter::fixup(QString& input) const
{
    input.replace(QLatin1Char(':'), QLatin1Char('-'));
}
