#pragma once

#include <QByteArray>
#include <QString>

// Decodes a file read in chunks as UTF-8. A chunk may end inside a multi-byte sequence (the
// writer was caught mid-line, or a read stopped at a buffer boundary): those bytes are held
// back and decoded with the next chunk instead of failing the chunk or being dropped.
class Utf8ChunkDecoder {
public:
    // The text of the held-back bytes plus `chunk`, up to the last complete character. A
    // sequence cut short at the end is held back also when other bytes are not UTF-8, so a
    // character is never lost to a bad byte beside it: `*valid` is then false and each bad
    // byte shows as U+FFFD.
    QString decode(const QByteArray& chunk, bool* valid = nullptr);
    // Forgets the held-back bytes (a new file starts).
    void reset() { m_carry.clear(); }
    // The bytes held back for the next chunk.
    const QByteArray& heldBack() const { return m_carry; }

    // How many bytes at the end of `bytes` start a sequence that is cut short (0 to 3).
    static int incompleteTailLength(const QByteArray& bytes);

private:
    QByteArray m_carry;
};
