#pragma once

#include <QChar>
#include <QString>

// Text that comes from outside the keyboard (a paste, a drop, a name read from elsewhere) is
// shown and stored with each control character (C0, DEL, C1) and line or paragraph separator
// (U+2028, U+2029) as a blank: no file name and no settings file gets one, and the length
// stays, so an insertion point stays where it was. Other format characters (joiners, marks)
// stay, as names use them.
QChar ovBlankedCharacter(QChar c);
QString ovBlankingControlCharacters(const QString& text);

// Text that another program wrote (a server's header, a name in a feed) as a log line or an
// alert shows it: each character that is not printable (a control, a format character such as
// a direction override, a line or paragraph separator) as a blank, so the text stays on its
// line and moves no terminal's cursor.
QString ovPrintableText(const QString& text);
