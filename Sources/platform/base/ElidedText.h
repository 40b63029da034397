#pragma once

#include <QString>

// A name or a path quoted in a sentence (an error's text, an alert) keeps its ends and loses its
// middle past a bounded length, so the sentence stays readable and no window grows with it.
QString ovElidedName(const QString& name);

// `text` whole when it has at most `most` characters, else its start and its end around an
// ellipsis, `most` characters in all; a surrogate pair is never split.
QString ovElidedMiddle(const QString& text, qsizetype most);
