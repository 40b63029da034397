#pragma once

#include <QString>

// Log text as the window shows it. The text layout of a line without break points costs time
// that grows with the square of its length (a megabyte-long line froze the window for a
// minute), so a line is cut into pieces of at most MaxPieceLength characters, each shown as a
// line of its own. NUL characters, which a crash can leave in the file by the megabyte, are
// shown visibly: a short run as "^@" per byte, a longer run as one marker that counts them.
// The length of the last line is kept across calls, so a line that arrives over several reads
// is cut at the same places as if it had been read whole. Line ends come out as "\n": a CR LF
// pair is one line end also when a read ends between its two characters, which the text
// document, taking each of them for a break of its own, would show as an empty line.
class LogTextFormatter {
public:
    static constexpr qsizetype MaxPieceLength = 4096;
    // Runs of at least this many NUL characters are counted instead of shown one by one.
    static constexpr qsizetype CountedNulRun = 16;

    // `text` as it is to be appended behind what was formatted before.
    QString format(const QString& text);
    // The text shown so far is replaced: the next text starts a new line.
    void reset()
    {
        m_lineLength = 0;
        m_afterCarriageReturn = false;
    }

private:
    qsizetype m_lineLength = 0;
    // The last text ended with a CR: a LF that starts the next one belongs to it.
    bool m_afterCarriageReturn = false;
};
